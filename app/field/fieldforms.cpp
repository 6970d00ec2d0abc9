#include "fieldforms.h"

#include "dbinventory.h"
#include "fieldmedia.h"
#include "forms.h"
#include "frmCreateReplica.h"
#include "frmSyncData.h"
#include "frmSyncFS.h"

void RegisterFieldForms()
{
    RegisterFormFactory(QStringLiteral("frmCreateReplica"), [] { return new frmCreateReplica; });
    RegisterFormFactory(QStringLiteral("frmSyncFS"), [] { return new frmSyncFS; });
    RegisterFormFactory(QStringLiteral("frmSyncData"), [] { return new frmSyncData; });
    // An office rename keeps off the folders a field synchronisation has still to move.
    SetNotedTunnelFolders([] { return FieldMedia::notedOfficeFolders(); });
}
