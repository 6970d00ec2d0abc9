// Another program writing a tunnel file as a script with Python's sqlite3 module does: a connection of its own for
// each transaction, the file put in WAL mode on every connect. Each transaction adds a panel and renames the panel
// added half as many transactions before, so rows an exchange already sent change again.
//   walwriter FILE FIRST-ID COUNT
// A busy answer is waited out as such a program would (the switch to WAL gets one at once while another connection
// writes the file); any other failure is printed and counted. The exit code is the number of failed transactions.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int run(sqlite3* db, const std::string& sql)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: walwriter FILE FIRST-ID COUNT\n");
        return 255;
    }
    const long first = std::atol(argv[2]), count = std::atol(argv[3]);
    int failed = 0;
    for (long i = 0; i < count; ++i) {
        const std::string id = std::to_string(first + i);
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 20000);
            // Its commits skip the disk flush, which changes nothing of its locks and keeps the test short.
            rc = run(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = WAL");
        }
        if (rc == SQLITE_OK)
            rc = run(db, "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db,
                              ("INSERT INTO Panels (PanelID, TunnelID, PanelNum, PanelName) VALUES (" + id + ", 1, " +
                               std::to_string(i) + ", 'panel " + id + "'); UPDATE Panels SET PanelName = 'renamed by " +
                               id + "' WHERE PanelID = " + std::to_string(first + i / 2) + "; COMMIT;")
                                  .c_str(),
                              nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            std::printf("transaction %s: %s\n", id.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            ++failed;
        }
        sqlite3_close_v2(db);
    }
    return failed > 254 ? 254 : failed;
}
