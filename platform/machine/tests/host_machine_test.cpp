/*
 * Checks what the host machine takes from its environment: the languages and code page from the
 * locale, and the registry file's place from XDG_STATE_HOME or else HOME. Each test sets the
 * variables through ScopedEnv, which restores them afterwards.
 */
#include "platform/machine/host_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

// Sets an environment variable for the scope of a test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the text that getenv points to.
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name has to outlive the object, as a literal does.
  const char* name_;
  // Empty when the variable was not set, so that the destructor removes it again instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

TEST(HostMachine, LanguageAndCodePageFromTheLocale) {
  struct Case {
    const char* lang;
    LANGID id;
    UINT acp;
  } cases[] = {
      {"zh_TW.UTF-8", 1028, 950}, {"zh_CN.UTF-8", 2052, 936}, {"en_US.UTF-8", 1033, 1252},
      {"de_DE", 1031, 1252},      {"C", 1033, 1252},          {nullptr, 1033, 1252},
  };
  // Both take precedence over LANG, so a value from the test runner's shell would otherwise decide
  // the result.
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
  for (auto& c : cases) {
    ScopedEnv lang("LANG", c.lang);
    auto f = platform::HostSystemFacts();
    EXPECT_EQ(f.systemLanguage, c.id) << (c.lang ? c.lang : "(unset)");
    EXPECT_EQ(f.userLanguage, c.id);
    EXPECT_EQ(f.ansiCodePage, c.acp);
    EXPECT_FALSE(f.computerName.empty());
    EXPECT_LE(f.computerName.size(), 15u);
  }
}

TEST(HostMachine, RegistryUnderTheUsersStateFolder) {
  {
    ScopedEnv state("XDG_STATE_HOME", "/var/tmp/state");
    EXPECT_EQ(platform::HostMachine::DefaultRegistryPath(), "/var/tmp/state/qv47xx/registry.json");
  }
  ScopedEnv state("XDG_STATE_HOME", nullptr), home("HOME", "/home/op");
  EXPECT_EQ(platform::HostMachine::DefaultRegistryPath(), "/home/op/.local/state/qv47xx/registry.json");
  platform::HostMachine m;
  EXPECT_FALSE(m.IsEmulated());
}

}  // namespace
