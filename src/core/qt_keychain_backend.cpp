// The platform keychain through QtKeychain (Qt 6 build).
//
// QtKeychain jobs are asynchronous and are sequenced by a queue object that
// lives in the thread of the first job ever started. All jobs therefore run
// on one keychain thread that lives as long as the application object; a
// caller posts the job there and waits for its result, so no caller ever
// spins a nested event loop. The plaintext fallback of QtKeychain is never
// enabled.
#include <QCoreApplication>
#include <QLibrary>
#include <QObject>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <future>
#include <mutex>

#include "config/tunables.hpp"
#include "core/secure_store.hpp"

namespace corvane {

namespace {

constexpr const char* kProbeAccount = "keychain-probe";

// Outcome of one QtKeychain job, copied out of the job on the keychain thread.
struct JobOutcome {
  QKeychain::Error error = QKeychain::NoError;
  std::string error_text;
  std::string data;
};

// The one thread all QtKeychain jobs run on.
class KeychainThread {
 public:
  static KeychainThread& instance() {
    static std::mutex m;
    std::lock_guard lock(m);
    if (current_ == nullptr) {
      current_ = new KeychainThread();
      // Stop the thread while the application object still exists.
      qAddPostRoutine(&KeychainThread::shut_down);
    }
    return *current_;
  }

  // Runs `start` on the keychain thread; `start` begins a job and arranges
  // for the promise to be fulfilled when it finishes. Waits for the outcome.
  JobOutcome run(std::function<void(std::shared_ptr<std::promise<JobOutcome>>)> start) {
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(context_, [start = std::move(start), promise] { start(promise); },
                              Qt::QueuedConnection);
    const double limit = tunables().keychain_timeout_seconds;
    if (future.wait_for(std::chrono::duration<double>(limit)) != std::future_status::ready) {
      throw KeychainError("The system keychain did not answer within " + std::to_string(static_cast<int>(limit)) +
                          " seconds.");
    }
    return future.get();
  }

 private:
  KeychainThread() {
    thread_ = new QThread();
    thread_->setObjectName(QStringLiteral("Keychain"));
    context_ = new QObject();
    context_->moveToThread(thread_);
    QObject::connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
  }

  static void shut_down() {
    KeychainThread* self = current_;
    current_ = nullptr;
    if (self == nullptr) return;
    self->thread_->quit();
    // A job stuck in an unlock prompt must not hold up the exit; the thread
    // is then left to the end of the process.
    if (self->thread_->wait(2000)) {
      delete self->thread_;
      delete self;
    }
  }

  static inline KeychainThread* current_ = nullptr;
  QThread* thread_ = nullptr;
  QObject* context_ = nullptr;
};

template <class Job>
void finish_into(Job* job, const std::shared_ptr<std::promise<JobOutcome>>& promise, bool read_data) {
  QObject::connect(job, &QKeychain::Job::finished, job, [promise, read_data](QKeychain::Job* finished) {
    JobOutcome outcome;
    outcome.error = finished->error();
    outcome.error_text = finished->errorString().toStdString();
    if (read_data && outcome.error == QKeychain::NoError) {
      outcome.data = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData().toStdString();
    }
    promise->set_value(std::move(outcome));
  });
}

JobOutcome read_item(const std::string& service, const std::string& account) {
  return KeychainThread::instance().run([service, account](std::shared_ptr<std::promise<JobOutcome>> promise) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(QString::fromStdString(account));
    finish_into(job, promise, /*read_data=*/true);
    job->start();
  });
}

JobOutcome write_item(const std::string& service, const std::string& account, const std::string& secret) {
  return KeychainThread::instance().run([service, account, secret](std::shared_ptr<std::promise<JobOutcome>> promise) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(QString::fromStdString(account));
    job->setTextData(QString::fromStdString(secret));
    finish_into(job, promise, /*read_data=*/false);
    job->start();
  });
}

JobOutcome delete_item(const std::string& service, const std::string& account) {
  return KeychainThread::instance().run([service, account](std::shared_ptr<std::promise<JobOutcome>> promise) {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(QString::fromStdString(account));
    finish_into(job, promise, /*read_data=*/false);
    job->start();
  });
}

std::string describe(const JobOutcome& outcome) {
  if (!outcome.error_text.empty()) return outcome.error_text;
  switch (outcome.error) {
    case QKeychain::AccessDeniedByUser: return "Access to the keychain was denied by the user.";
    case QKeychain::AccessDenied: return "Access to the keychain was denied.";
    case QKeychain::NoBackendAvailable: return "No keychain service is available.";
    case QKeychain::NotImplemented: return "The keychain operation is not supported on this platform.";
    case QKeychain::CouldNotDeleteEntry: return "The keychain item could not be deleted.";
    default: return "The keychain reported an unknown error.";
  }
}

[[noreturn]] void raise(const JobOutcome& outcome) {
  if (outcome.error == QKeychain::NoBackendAvailable) throw NoKeyringError(describe(outcome));
  throw KeychainError(describe(outcome));
}

class QtKeychainBackend final : public KeychainBackend {
 public:
  QtKeychainBackend(std::string identifier, KeychainKind kind) : identifier_(std::move(identifier)), kind_(kind) {}

  std::string identifier() const override { return identifier_; }
  std::optional<double> priority() const override { return std::nullopt; }
  KeychainKind kind() const override { return kind_; }

  std::optional<std::string> get_password(const std::string& service, const std::string& account) override {
    JobOutcome outcome = read_item(service, account);
    if (outcome.error == QKeychain::EntryNotFound) return std::nullopt;
    if (outcome.error != QKeychain::NoError) raise(outcome);
    return outcome.data;
  }

  void set_password(const std::string& service, const std::string& account, const std::string& secret) override {
    JobOutcome outcome = write_item(service, account, secret);
    if (outcome.error != QKeychain::NoError) raise(outcome);
  }

  void delete_password(const std::string& service, const std::string& account) override {
    JobOutcome outcome = delete_item(service, account);
    if (outcome.error == QKeychain::EntryNotFound) throw PasswordDeleteError(describe(outcome));
    if (outcome.error != QKeychain::NoError) raise(outcome);
  }

 private:
  std::string identifier_;
  KeychainKind kind_;
};

// Which keychain QtKeychain talks to on this platform.
std::pair<std::string, KeychainKind> platform_backend() {
#if defined(Q_OS_MACOS)
  return {"QtKeychain (macOS Keychain)", KeychainKind::MacOSKeychain};
#elif defined(Q_OS_WIN)
  return {"QtKeychain (Windows Credential Manager)", KeychainKind::WindowsCredentialManager};
#else
  QLibrary libsecret(QStringLiteral("secret-1"), 0);
  if (libsecret.load()) return {"QtKeychain (Secret Service)", KeychainKind::SecretService};
  return {"QtKeychain (KWallet)", KeychainKind::KWallet};
#endif
}

}  // namespace

KeychainBackendProvider system_keychain_provider(std::string probe_service) {
  return [probe_service = std::move(probe_service)]() -> std::unique_ptr<KeychainBackend> {
    if (QCoreApplication::instance() == nullptr) {
      throw KeychainError("The keychain needs the application object, which does not exist yet.");
    }
    auto [identifier, kind] = platform_backend();
    auto backend = std::make_unique<QtKeychainBackend>(identifier, kind);
    // The keychain must answer: "not found" or a value. Anything else (no
    // session bus, no Secret Service) keeps the store from starting.
    JobOutcome probe = read_item(probe_service, kProbeAccount);
    if (probe.error != QKeychain::NoError && probe.error != QKeychain::EntryNotFound) {
      raise(probe);
    }
    return backend;
  };
}

}  // namespace corvane
