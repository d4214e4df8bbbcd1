// The simulator keeps its update signing key for the session's other
// simulators only where nobody else can read it or slip in a key of theirs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "sim_tls.hpp"

namespace corvane::sim {
namespace {

namespace fs = std::filesystem;

// A folder of this test's own, removed afterwards; XDG_RUNTIME_DIR is put
// back as it was.
class KeptKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir_ = v;
    dir_ = fs::temp_directory_path() / ("corvane_kept_key_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    if (saved_runtime_dir_) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(dir_);
  }

  std::optional<std::string> saved_runtime_dir_;
  fs::path dir_;
};

TEST_F(KeptKeyTest, TheRuntimeFolderCountsOnlyWhenItIsTheUsersAlone) {
  const fs::path open_dir = dir_ / "open";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path file = dir_ / "plain-file";
  std::ofstream(file) << "x";

  struct Case {
    const char* what;
    std::optional<std::string> value;
    bool usable;
  };
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"relative", std::string("runtime"), false},
      {"others may enter", open_dir.string(), false},
      {"not a folder", file.string(), false},
      {"missing", (dir_ / "missing").string(), false},
      {"the user's alone", dir_.string(), true},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("XDG_RUNTIME_DIR", c.value->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    const std::optional<fs::path> path = detail::session_key_path();
    EXPECT_EQ(path.has_value(), c.usable) << c.what;
    if (path) {
      EXPECT_EQ(path->parent_path(), dir_) << c.what;
    }
  }
}

TEST_F(KeptKeyTest, OnlyTheUsersOwnRsaKeyIsReadBack) {
  EVP_PKEY* key = detail::update_signing_key();
  const fs::path kept = dir_ / "key.pem";
  ASSERT_TRUE(detail::keep_key(kept, key));
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  detail::PkeyPtr back = detail::read_kept_key(kept);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(back.get(), key), 1);

  // A second keep replaces the file whole.
  ASSERT_TRUE(detail::keep_key(kept, key));
  EXPECT_NE(detail::read_kept_key(kept), nullptr);

  // Others may read it: not used.
  const fs::path readable = dir_ / "readable.pem";
  fs::copy_file(kept, readable);
  fs::permissions(readable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
  EXPECT_EQ(detail::read_kept_key(readable), nullptr);

  // A link, even to a good key: not followed.
  const fs::path link = dir_ / "link.pem";
  fs::create_symlink(kept, link);
  EXPECT_EQ(detail::read_kept_key(link), nullptr);

  // Not an RSA 2048 key, or not a key at all: not used.
  detail::PkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  ASSERT_NE(ec, nullptr);
  const fs::path ec_path = dir_ / "ec.pem";
  ASSERT_TRUE(detail::keep_key(ec_path, ec.get()));
  EXPECT_EQ(detail::read_kept_key(ec_path), nullptr);
  const fs::path garbage = dir_ / "garbage.pem";
  std::ofstream(garbage) << "-----BEGIN PRIVATE KEY-----\nnot base64\n-----END PRIVATE KEY-----\n";
  fs::permissions(garbage, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_EQ(detail::read_kept_key(garbage), nullptr);
  EXPECT_EQ(detail::read_kept_key(dir_ / "missing.pem"), nullptr);

  // Nothing is left behind under a temporary name.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace corvane::sim
