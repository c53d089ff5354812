// A C locale for the whole process while it lives, as Qt sets the desktop's one at start-up; the
// one before is put back at the end.
#pragma once

#include <clocale>
#include <string>

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False if the system lacks the locale (scripts/setup makes de_DE.UTF-8 and fr_FR.UTF-8).
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

// The desktop languages of the operator that write a decimal comma, as the tests use them.
inline constexpr const char* kDecimalCommaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};
