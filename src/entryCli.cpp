// Two guards of the command line's process.
//
// holdSignals(TRUE) makes SIGTERM, SIGHUP, SIGINT and SIGQUIT wait while
// the outputs are renamed into place: a handler only notes them, and
// holdSignals(FALSE) puts the former handlers back and raises what was
// noted, so a signal then ends R (or interrupts it) with the commit whole.
// The handlers are the process's, so a signal is held whichever thread
// (BLAS, OpenMP) the system delivers it to.
//
// watchParent(pid) starts a thread that checks once in a while
// whether the process's parent is still `pid` (the command's shell). When
// the shell is gone (killed with SIGKILL, say), nothing else would stop R:
// the thread sends it SIGINT, which R turns into an interrupt that the
// command catches to clean up, and SIGTERM a minute later if R is still
// there.
#include <stdexcept>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

#include "entryPoints.h"

#ifndef _WIN32
namespace {

const int heldSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
const int nHeld = sizeof(heldSignals) / sizeof(heldSignals[0]);
struct sigaction formerActions[nHeld];
volatile sig_atomic_t noted[nHeld];
bool holding = false;

extern "C" void noteSignal(int signal) {
  for (int k = 0; k < nHeld; ++k) {
    if (heldSignals[k] == signal) noted[k] = 1;
  }
}

pid_t watchedParent = 0;
bool watching = false;

void pause(double seconds) {
  struct timespec t;
  t.tv_sec = time_t(seconds);
  t.tv_nsec = long((seconds - double(t.tv_sec)) * 1e9);
  while (nanosleep(&t, &t) != 0) {
  }
}

extern "C" void* watchParent(void*) {
  // signals are for R's own thread, never this one
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  while (getppid() == watchedParent) pause(0.2);
  kill(getpid(), SIGINT);
  pause(60);
  kill(getpid(), SIGTERM);
  return nullptr;
}

}  // namespace
#endif

SEXP holdSignals(SEXP hold) {
  if (TYPEOF(hold) != LGLSXP || XLENGTH(hold) != 1 || LOGICAL(hold)[0] == NA_LOGICAL) {
    throw std::invalid_argument("'hold' must be TRUE or FALSE");
  }
#ifdef _WIN32
  return Rf_allocVector(INTSXP, 0);
#else
  if (LOGICAL(hold)[0]) {
    if (!holding) {
      struct sigaction note;
      note.sa_handler = noteSignal;
      sigemptyset(&note.sa_mask);
      note.sa_flags = SA_RESTART;
      for (int k = 0; k < nHeld; ++k) {
        noted[k] = 0;
        sigaction(heldSignals[k], &note, &formerActions[k]);
      }
      holding = true;
    }
    return Rf_allocVector(INTSXP, 0);
  }
  int caught[nHeld];
  int nCaught = 0;
  if (holding) {
    for (int k = 0; k < nHeld; ++k) sigaction(heldSignals[k], &formerActions[k], nullptr);
    holding = false;
    for (int k = 0; k < nHeld; ++k) {
      if (noted[k]) caught[nCaught++] = heldSignals[k];
    }
  }
  Rcpp::IntegerVector out(caught, caught + nCaught);
  // raised after the vector is made: SIGTERM ends R here, and SIGINT
  // becomes R's interrupt now rather than at some later check (R's handler
  // has marked it pending; the routine frame takes it once this call is
  // unwound)
  for (int k = 0; k < nCaught; ++k) kill(getpid(), caught[k]);
  if (nCaught && R_interrupts_pending) throw Rcpp::internal::InterruptedException();
  return out;
#endif
}

SEXP parentGone() {
#ifdef _WIN32
  return Rf_ScalarLogical(FALSE);
#else
  return Rf_ScalarLogical(watching && getppid() != watchedParent);
#endif
}

SEXP watchParent(SEXP pid) {
  if (TYPEOF(pid) != INTSXP || XLENGTH(pid) != 1 || INTEGER(pid)[0] == NA_INTEGER ||
      INTEGER(pid)[0] <= 1) {
    throw std::invalid_argument("'pid' must be one process id");
  }
#ifdef _WIN32
  return Rf_ScalarLogical(FALSE);
#else
  if (watching) return Rf_ScalarLogical(TRUE);
  watchedParent = pid_t(INTEGER(pid)[0]);
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  watching = pthread_create(&thread, &attributes, watchParent, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return Rf_ScalarLogical(watching);
#endif
}
