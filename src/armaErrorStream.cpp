/*
 * Collects the text written to the error stream into records and decides at the end of each
 * whether it reaches the console. The stream and the silencing objects share one function-local
 * buffer, so a change of setting applies to every later record.
 */
#include "quadriftArma.h"
#include "armaErrorStream.h"

namespace {

const char warningPrefix[] = "\nwarning: ";

ArmaErrorBuffer& errorBuffer() {
  static ArmaErrorBuffer buffer(Rcpp::Rcerr.rdbuf());
  return buffer;
}

}  // namespace

std::ostream& quadriftArmaErrorStream() {
  static std::ostream stream(&errorBuffer());
  return stream;
}

ArmaErrorBuffer::ArmaErrorBuffer(std::streambuf* console)
    : silenceWarnings(false), console(console) {}

ArmaErrorBuffer::int_type ArmaErrorBuffer::overflow(int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    const char c = traits_type::to_char_type(ch);
    xsputn(&c, 1);
  }
  return traits_type::not_eof(ch);
}

// Armadillo ends a warning with a plain '\n', not std::endl, so nothing
// flushes it: a record is passed on at the line end after its opening "\n".
std::streamsize ArmaErrorBuffer::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) {
    record.push_back(s[i]);
    // The size test keeps the opening line end from closing the record: "\nwarning: x\n" goes out
    // at its second line end.
    if (s[i] == '\n' && record.size() > 1) sync();
  }
  return n;
}

int ArmaErrorBuffer::sync() {
  const bool isWarning = record.compare(0, sizeof(warningPrefix) - 1, warningPrefix) == 0;
  if (!(silenceWarnings && isWarning) && !record.empty()) {
    console->sputn(record.data(), static_cast<std::streamsize>(record.size()));
    console->pubsync();
  }
  record.clear();
  return 0;
}

ScopedArmaWarningSilence::ScopedArmaWarningSilence()
    : previous(errorBuffer().silenceWarnings) {
  // Flushed under the old setting, so that text already collected is not judged by the new one.
  quadriftArmaErrorStream().flush();
  errorBuffer().silenceWarnings = true;
}

ScopedArmaWarningSilence::~ScopedArmaWarningSilence() {
  quadriftArmaErrorStream().flush();
  errorBuffer().silenceWarnings = previous;
}
