// What every subcommand shares: its failure, the options that choose an interface, the key's file, the output.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace cli {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Why a command failed: its exit code and the one line main() prints.
struct Failed
{
    int code = 0;
    QString reason;
};

// A subcommand: "orvelan NAME [options]". run gets its arguments with "orvelan NAME" first.
struct Command
{
    const char* name;
    const char* synopsis; // as the overview lists it, "timings [B M P D]"
    const char* summary;
    int (*run)(const QStringList& arguments, Failed& failed);
};

// Which interface a command opens.
struct Target
{
    QString ethernet; // a local IPv4 address; empty: USB
    int index = 0;
    QString keyFile;  // "-": standard input; empty: the empty key
};

void addTargetOptions(QCommandLineParser& parser);
bool parseTarget(const QCommandLineParser& parser, Target& target, Failed& failed);

// An option's whole number within its range; otherwise a usage failure that names the option and the range.
bool parseNumberOption(const QCommandLineParser& parser, const QString& option, int lowest, int highest, int& value, Failed& failed);
// An IPv4 address of this computer, as --ethernet takes it; otherwise a usage failure that lists this computer's.
bool checkLocalAddress(const QString& address, Failed& failed);

// Parses a command's options; a value when the command is over already: its --help printed (0), or a usage error.
std::optional<int> parseCommandLine(QCommandLineParser& parser, const QStringList& arguments, Failed& failed);

// A key is whatever the file ("-": standard input) holds, without one trailing line end.
bool readSecret(const QString& path, QByteArray& secret, QString& error);

void print(const QString& text);
void printJson(const QJsonObject& object);

// Set by SIGINT and SIGTERM once stopOnSignals() ran: commands that hold levels end cleanly.
bool interrupted();
void stopOnSignals();

} // namespace cli
