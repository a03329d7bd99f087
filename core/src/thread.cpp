#include "ravlen/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "ravlen/fatal.h"

namespace ravlen {
namespace {

thread_local std::optional<std::string> t_name;
thread_local bool t_main = false;

// Runs a thread body: records its name and keeps a fatal error (or any other
// escaped exception, which becomes one) inside this thread.
void run_thread_body(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FatalError&) {
    // The fatal path already ran the hook and wrote the message.
  } catch (const std::exception& e) {
    try {
      fatal(std::string("uncaught exception: ") + e.what());
    } catch (const FatalError&) {
    }
  } catch (...) {
    try {
      fatal("uncaught exception");
    } catch (const FatalError&) {
    }
  }
}

struct Start {
  std::optional<std::string> name;
  std::function<void()> fn;
};

void* thread_entry(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  t_name = start->name;
  if (start->name) {
    std::string os_name = start->name->substr(0, 15);
    pthread_setname_np(pthread_self(), os_name.c_str());
  }
  run_thread_body(start->fn);
  return nullptr;
}

}  // namespace

Result<std::thread> spawn(ThreadOptions options, std::function<void()> fn) {
  if (options.stack_size == 0) {
    try {
      std::optional<std::string> name = options.name;
      return std::thread([name = std::move(name), fn = std::move(fn)] {
        t_name = name;
        if (name) pthread_setname_np(pthread_self(), name->substr(0, 15).c_str());
        run_thread_body(fn);
      });
    } catch (const std::system_error& e) {
      return Error("failed to spawn thread", Error(e.what()));
    }
  }
  // A custom stack size needs pthreads directly; the thread is wrapped in a
  // std::thread that joins it, so callers handle both kinds alike.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, options.stack_size);
  auto* start = new Start{std::move(options.name), std::move(fn)};
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return Error("failed to spawn thread", Error(std::strerror(rc)));
  }
  try {
    return std::thread([tid] { pthread_join(tid, nullptr); });
  } catch (const std::system_error& e) {
    pthread_detach(tid);
    return Error("failed to spawn thread", Error(e.what()));
  }
}

void spawn_detached_or_die(std::string name, std::string fatal_message, std::function<void()> fn) {
  auto t = spawn_named(std::move(name), std::move(fn));
  if (!t) fatal(std::move(fatal_message));
  t->detach();
}

std::optional<std::string> current_thread_name() { return t_name; }

void set_current_thread_name(std::string name) {
  if (name == "main") t_main = true;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_name = std::move(name);
}

bool is_main_thread() { return t_main; }

}  // namespace ravlen
