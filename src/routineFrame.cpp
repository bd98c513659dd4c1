/*
 * Turns a caught C++ exception into the R condition that routineFrame() hands to stop(), with the
 * exception's dynamic type deciding both the classes and the message text.
 */
#include "routineFrame.h"

namespace {

// Rcpp exceptions built from a message read "<prefix><message><suffix>";
// recover the message by comparing with an instance built from "".
template <typename RcppException>
std::string rcppExceptionArgument(const RcppException& e) {
  const std::string full = e.what();
  const std::string frame = RcppException(std::string()).what();
  // Finds a period only as the last character: "Bad: ." splits into "Bad: " and ".", while "Bad: "
  // gives npos and so an empty suffix.
  const std::string::size_type split = frame.find(".", frame.size() - 1);
  const std::string prefix = frame.substr(0, split);
  const std::string suffix = frame.substr(prefix.size());
  // The length test keeps the subtraction from wrapping and the prefix and suffix from
  // overlapping.
  if (full.size() >= prefix.size() + suffix.size() && full.compare(0, prefix.size(), prefix) == 0 &&
      full.compare(full.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return full.substr(prefix.size(), full.size() - prefix.size() - suffix.size());
  }
  return full;
}

std::string conditionMessage(const std::exception& e) {
  if (dynamic_cast<const Rcpp::not_a_matrix*>(&e)) return "not a matrix";
  if (dynamic_cast<const Rcpp::not_s4*>(&e)) return "not an S4 object";
  if (dynamic_cast<const Rcpp::no_such_slot*>(&e)) return "no such slot";
  if (const Rcpp::S4_creation_error* s4 = dynamic_cast<const Rcpp::S4_creation_error*>(&e)) {
    return "error creating object of S4 class : " + rcppExceptionArgument(*s4);
  }
  return e.what();
}

}  // namespace

SEXP conditionFromException(const std::exception& e) {
  const std::string className = demangle(typeid(e).name());
  const std::string message = conditionMessage(e);
  // Protection ends when this function returns, so the caller must protect the condition before R
  // allocates again.
  Rcpp::Shelter<SEXP> shelter;
  SEXP call = shelter(get_last_call());
  SEXP cppstack = shelter(rcpp_get_stack_trace());
  SEXP classes = shelter(get_exception_classes(className));
  SEXP condition = shelter(make_condition(message, call, cppstack, classes));
  // Must come after the trace is read above; left in place, it could turn up in a later condition.
  rcpp_set_stack_trace(R_NilValue);
  return condition;
}
