#include "programs/ProgramOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// QGuiApplication's own options: those with a value, then the flags.
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                                       "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle", "title",
                                       "style", "stylesheet", "session", "visual"};
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void Print(std::FILE* to, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), to);
  std::fflush(to);
}

}  // namespace

std::optional<int> HandleProgramOptions(int argc, char** argv, const ProgramOptionsInfo& info) {
  // A plain QCoreApplication opens no display, so --help works where no desktop is; it is gone
  // before the program makes its own.
  // Help names the program as users call it, not by the path it was started from.
  std::vector<char*> args(argv, argv + argc);
  std::string name = info.name;
  if (!args.empty()) args[0] = name.data();
  int count = static_cast<int>(args.size());
  QCoreApplication app(count, args.data());
  QCoreApplication::setApplicationName(QString::fromUtf8(info.name));
  QCoreApplication::setApplicationVersion(QStringLiteral(SELVO_VERSION_TEXT));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(info.description));
  // "-platform offscreen" as Qt spells its options, not as seven short flags.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  for (const char* name : kQtValueOptions) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kQtFlags) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }

  const QString usageHint =
      QStringLiteral("Try '%1 --help' for more information.\n").arg(QString::fromUtf8(info.name));
  if (!parser.parse(QCoreApplication::arguments())) {
    Print(stderr, QStringLiteral("%1: %2\n").arg(QString::fromUtf8(info.name), parser.errorText()) + usageHint);
    return kUsageError;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    Print(stdout, parser.helpText());
    return 0;
  }
  if (parser.isSet(version)) {
    Print(stdout, QStringLiteral("%1 %2\n").arg(QString::fromUtf8(info.name), QStringLiteral(SELVO_VERSION_TEXT)));
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    Print(stderr, QStringLiteral("%1: unexpected argument '%2'\n")
                      .arg(QString::fromUtf8(info.name), parser.positionalArguments().constFirst()) +
                      usageHint);
    return kUsageError;
  }
  return std::nullopt;
}
