#include "model/play_report.h"

#include <utility>

namespace {

TPlayReporter& Reporter() {
  static TPlayReporter reporter;
  return reporter;
}

}  // namespace

void SetPlayReporter(TPlayReporter Value) {
  Reporter() = std::move(Value);
}

void ReportPlay(const TPlayReport& Report) {
  if (const TPlayReporter& reporter = Reporter()) {
    reporter(Report);
  }
}
