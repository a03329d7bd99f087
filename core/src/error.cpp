/*
 * Walks an error's cause chain, either to join the messages, outermost first, or to find the first
 * error of a given kind.
 */
#include "ravlen/error.h"

namespace ravlen {

std::string Error::text() const {
  std::string out = message_;
  for (const Error* c = cause(); c; c = c->cause()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

const Error* Error::find_kind(std::string_view kind) const {
  for (const Error* e = this; e; e = e->cause())
    if (e->kind() == kind) return e;
  return nullptr;
}

bool Error::has_kind(std::string_view kind) const { return find_kind(kind) != nullptr; }

}  // namespace ravlen
