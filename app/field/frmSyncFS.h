#pragma once
#include "forms.h"

#include <QList>
#include <exception>
#include <QStringList>
#include <QWidget>

class ClickLabel;
class FieldMedia;
class FolderSync;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QStatusBar;
class QTableWidget;

// Brings field work back: for each ticked tunnel and its chosen inspection year, copies the
// year's media folder to the replica's folder tree and back, appends the report to
// KRV_SyncLog.txt, then exchanges the replica's data with the master. Modeless, one
// instance, opened by the set-up window.
//
// Two different files of one name (whatever its case), one from each side, are both kept: the
// replica's takes a new name and its rows follow before the exchange (FieldMedia), and the grid,
// the log and the status say so. Rows wait for their files: when a picture could not be copied
// across, no exchange runs. A run succeeds only when, after the exchange, both trees hold what the
// media rows of both databases name; one that stops on an error fails with the reason shown. The
// grid keeps the run's lines until the next run. No pass follows a link, in either tree: a link
// (or what is no folder) as a tunnel's, a year's or a media folder, or as a file, where a row
// names a file behind it, stops the run before anything is copied or exchanged, told with what to
// do; one no row needs is passed by with its line.
//
// A run is one piece: while it lasts (exchange included) Synchronize and Close are disabled.
// Stop Sync, in a place of its own, ends the folder passes and skips the exchange. No folder is copied
// unless the replica path names a replica of the master's set.
class frmSyncFS : public KrvForm<QWidget> {
    Q_OBJECT
public:
    explicit frmSyncFS(QWidget* parent = nullptr);
    ~frmSyncFS() override;

    bool isRunning() const { return m_running; }
    // Ticks a tunnel's row, as a click on its check box does.
    void setTunnelChecked(int row, bool on);

    QWidget* picContainer;
    QWidget* picSync;
    QScrollBar* VScroll1;
    QList<QCheckBox*> chkSyncTunnel;
    QList<ClickLabel*> lblSyncTunnel;
    QList<QComboBox*> cboInspPD;
    QPushButton* cmdSelectAll;
    QPushButton* cmdSelectNone;
    QLabel* lblRepDB;
    QLineEdit* txtRepDB;
    QPushButton* cmdBrowse;
    QPushButton* cmdSync;
    QPushButton* cmdStop;
    QPushButton* cmdClose;
    QTableWidget* msfReport;
    QStatusBar* sb1;
    QLabel* sbPanel1;
    FolderSync* fsync;

    void cmdSync_Click();
    void cmdClose_Click();
    void cmdStop_Click();
    void cmdBrowse_Click();
    void cmdSelectAll_Click();
    void cmdSelectNone_Click();

protected:
    // A run in progress keeps the window.
    bool QueryUnload() override { return !m_running; }

private:
    void loadTunnels();
    void loadInspectionPeriods();
    void addRow(int index, qint32 tunnelId, const QString& name);
    void chkSyncTunnel_Click(int index);
    void lblSyncTunnel_Click(int index);
    void layoutPanel();
    void setStatus(const QString& text);
    // The steps of a run, in their order.
    struct Run;
    void startRun();
    // The path names a replica of this set that the exchange will take now; false when the run
    // was refused, told. Nothing is copied before.
    bool replicaAccepted(Run& run);
    bool refuseReplica(Run& run, const QString& text, const QString& title = QString());
    // The replica's folder or file went away during the run (a stick pulled out): told once, with
    // what to do; the run fails.
    bool replicaGone(Run& run);
    // A run that failed ends its grid with a line that says so; the sync log block ends with it.
    void closeGrid(Run& run);
    // The replica's rows are checked and both trees' tunnel folders follow their databases.
    void openTrees(Run& run);
    // Before anything moves: the replica names no tunnel as no folder can be named.
    void refuseTunnelNamesNoFolderCanHave(Run& run);
    // Before anything moves: what an earlier version left half moved is finished, or the run stops.
    void finishEarlierMoves(Run& run);
    void runFolderPasses(Run& run);
    // What did not get across is told, the record kept, the sync log written.
    void keepRecord(Run& run);
    // Whether the exchange runs; when not, why is told.
    bool mayExchange(Run& run);
    // The exchange, the folders following the names it brought, and the check of both trees.
    void exchangeAndCheck(Run& run);
    void runRefused(Run& run, const QString& text);
    void runFailed(Run& run, const std::exception& e);
    void tellLeftOut(Run& run);
    void tellRecordProblem(const Run& run);
    // Why the run's records could not be added (logged, not shown yet); empty when they were.
    struct LogProblem {
        QString text;        // names the file and why
        QString errLogText;  // why err.log could not take its record either
    };
    // The grid's rows from fromRow on, added to the sync log; last: the run's block ends there.
    LogProblem writeSyncLog(int fromRow, bool last);
    // The run's rows not yet in the sync log.
    LogProblem logRows(Run& run, bool last = false);
    // Told once a run: a later block refused for the same log adds nothing the user can act on.
    void tellSyncLogProblem(const LogProblem& problem);
    // conflicts: what the exchange's master priority settled (-1: not known). A failure is told in
    // one message, with the sync log's problem when that one has another cause.
    // The record of the media trees' problem joins a failure's message (recordTold then true).
    bool exchange(const QString& replicaPath, int* conflicts, const LogProblem& syncLog, const QString& recordProblem,
                  bool* recordTold);
    void endRun(const QString& status);

    // The grid's action column fits the widest of its lines (rows fromRow..toRow are new).
    void fitActionColumn(int fromRow, int toRow);
    int m_widestLine = 0;

    bool m_running = false;
    bool m_stop = false;
    // The ticked tunnels this run left out (a name a stick cannot hold): why, and their names.
    QStringList m_leftOut;
    QStringList m_leftOutNames;
    bool m_syncLogTold = false;  // this run's sync log problem has been shown
};
