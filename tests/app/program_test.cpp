// The `corvane` program started as a user or a scheduler would.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace corvane {
namespace {

// The exit code stays -1 when the program crashes or runs out of time, which cannot be confused
// with the 0 and 2 expected below.
struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the program with no display of any kind.
ProgramRun run_without_display(const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The rest of the environment is kept. QT_QPA_PLATFORM goes too, as a value such as "offscreen"
  // would let Qt start without a display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CORVANE_PROGRAM), args);
  ProgramRun r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    // Waits for the killed process to end before its QProcess is destroyed.
    p.waitForFinished();
    return r;
  }
  // An exit code means something only after a normal exit.
  r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

TEST(Program, HelpAndArgumentErrorsNeedNoDisplay) {
  ProgramRun help = run_without_display({QStringLiteral("--help")});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("Usage: corvane"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--appfolio-domain HOST[:PORT]"), std::string::npos);

  ProgramRun unknown = run_without_display({QStringLiteral("--frobnicate")});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("unknown option: --frobnicate"), std::string::npos) << unknown.err;

  // The host and port alone would fit HOST[:PORT]; the user part makes it an argument error.
  ProgramRun bad_domain = run_without_display({QStringLiteral("--appfolio-domain"), QStringLiteral("user@localhost:8443")});
  EXPECT_EQ(bad_domain.exit_code, 2);
  EXPECT_NE(bad_domain.err.find("--appfolio-domain"), std::string::npos) << bad_domain.err;
}

}  // namespace
}  // namespace corvane
