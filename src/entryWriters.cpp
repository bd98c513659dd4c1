// Flushes a file (or a directory, after a rename into it) to the storage
// device, so that an output renamed into place is complete on disk: R has
// no fsync of its own. Returns "" on success, else the system's message.
#include <cerrno>
#include <cstring>
#include <stdexcept>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "entryPoints.h"

SEXP fileSync(SEXP path) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING) {
    throw std::invalid_argument("'path' must be one file name");
  }
#ifdef _WIN32
  // Windows flushes on close what this package writes; nothing to add.
  return Rf_mkString("");
#else
  // R signals a name it cannot translate by a long jump: under unwind
  // protection it becomes an exception that the routine frame resumes.
  const char* name = nullptr;
  Rcpp::unwindProtect([&] {
    name = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
    return R_NilValue;
  });
  int fd = open(name, O_RDONLY);
  if (fd < 0) return Rf_mkString(std::strerror(errno));
  int status = fsync(fd);
  int error = errno;
  close(fd);
  // some file systems cannot sync a directory (EINVAL): the rename stands
  if (status != 0 && error != EINVAL) return Rf_mkString(std::strerror(error));
  return Rf_mkString("");
#endif
}
