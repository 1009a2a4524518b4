#pragma once

// A test's regional settings: the default locale for the test's span, put back after it.

#include <QLocale>

namespace testsupport {

class ScopedLocale {
 public:
  explicit ScopedLocale(const QLocale& Locale) { QLocale::setDefault(Locale); }
  ~ScopedLocale() { QLocale::setDefault(fSaved); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  QLocale fSaved;
};

}  // namespace testsupport
