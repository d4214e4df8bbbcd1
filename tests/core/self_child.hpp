#pragma once
// Runs the current test again in a child process of this test program: the
// one test only, with environment variables added or removed, its output in
// a file. Several children may run at once; a StartGate holds them until the
// parent opens it, so that they really run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::testing {

// A pipe whose read end the children inherit: reading it blocks until the
// parent closes the write end.
class StartGate {
 public:
  static constexpr const char* kVariable = "CORVANE_TEST_START_GATE";

  StartGate() {
    if (::pipe(fds_) != 0) ADD_FAILURE() << "no pipe for the start gate";
  }
  ~StartGate() {
    open();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;

  std::string variable() const { return std::string(kVariable) + "=" + std::to_string(fds_[0]); }
  int write_end() const { return fds_[1]; }
  void open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

  // In a child: returns once the parent opened the gate (or when there is none).
  static void wait_in_child() {
    const char* fd = std::getenv(kVariable);
    if (fd == nullptr) return;
    char c;
    while (::read(std::atoi(fd), &c, 1) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

class SelfChild {
 public:
  // Starts this program on the running test alone, with `add` ("NAME=value")
  // set and the variables named in `remove` unset.
  SelfChild(const std::filesystem::path& log, const std::vector<std::string>& add,
            const std::vector<std::string>& remove = {}, const StartGate* gate = nullptr)
      : log_(log) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

    std::set<std::string> dropped(remove.begin(), remove.end());
    for (const std::string& a : add) dropped.insert(a.substr(0, a.find('=')));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (!dropped.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    if (gate != nullptr) env.push_back(gate->variable());

    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (gate != nullptr) posix_spawn_file_actions_addclose(&actions, gate->write_end());
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ < 0) ADD_FAILURE() << "could not start " << self;
  }
  ~SelfChild() { (void)finish(); }
  SelfChild(const SelfChild&) = delete;
  SelfChild& operator=(const SelfChild&) = delete;

  // Waits for the child; true when it passed its one test (else a failure
  // with its output).
  bool finish() {
    if (pid_ < 0) return passed_;
    const int status = wait();
    passed_ = status == 0 && output_.find("[  PASSED  ] 1 test.") != std::string::npos;
    if (!passed_) ADD_FAILURE() << "the child did not pass its one test; output:\n" << output_;
    return passed_;
  }
  // Waits for a child that leaves in the middle of its test (quick_exit):
  // its exit code, or -1 when it did not exit by itself.
  int finish_leaving() {
    passed_ = true;  // the destructor's finish() has nothing more to say
    return pid_ < 0 ? -1 : wait();
  }
  const std::string& output() const { return output_; }

 private:
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    std::ifstream in(log_);
    output_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool passed_ = false;
  std::string output_;
};

}  // namespace corvane::testing
