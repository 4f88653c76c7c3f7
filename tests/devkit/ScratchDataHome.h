// A user data folder of a test case's own: the pairings one case keeps never meet another case's interface, which
// may carry the same serial number with none of the credentials.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

class ScratchDataHome
{
public:
    ScratchDataHome() { qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path())); }
    QString path() const { return folder.path(); }

private:
    QTemporaryDir folder;
};
