#ifndef QUADRIFT_ARMAERRORSTREAM_H
#define QUADRIFT_ARMAERRORSTREAM_H

#include <ostream>
#include <streambuf>
#include <string>

// Stream buffer behind Armadillo's error stream. Armadillo writes every
// warning and every error message as one "\n<kind>: ..." record ended by a
// line end; this buffer collects a record, then passes it to the R console
// unless warnings are silenced and the record is a warning.
class ArmaErrorBuffer : public std::streambuf {
public:
  explicit ArmaErrorBuffer(std::streambuf* console);

  bool silenceWarnings;  // true while a path fit runs

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

private:
  std::streambuf* console;  // where records that are let through go
  std::string record;       // the record being written
};

// Silences Armadillo's warnings for the lifetime of the object and puts the
// previous setting back when it goes away, also when an exception unwinds.
class ScopedArmaWarningSilence {
public:
  ScopedArmaWarningSilence();
  ~ScopedArmaWarningSilence();
  ScopedArmaWarningSilence(const ScopedArmaWarningSilence&) = delete;
  ScopedArmaWarningSilence& operator=(const ScopedArmaWarningSilence&) = delete;

private:
  bool previous;  // the setting in force before this object
};

#endif
