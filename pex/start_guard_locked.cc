// The guard on a host without pipe2(): one process-wide mutex and condition
// over two counts, the threads making descriptors and the threads starting
// children. Makers go first: a start waits while one is at work or waiting,
// so starts from many threads cannot hold a maker off for ever, and a maker
// holds the guard only for the two calls that make and mark a pipe.
#include <pthread.h>

#include "pex/start_guard.h"

namespace {

pthread_mutex_t guard_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t guard_changed = PTHREAD_COND_INITIALIZER;
int making = 0;          // threads between make_begin and make_end
int waiting_makers = 0;  // threads in make_begin waiting for the starts to end
int starting = 0;        // threads between start_begin and start_end
pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;

// A fork() of anybody's is a start: it waits for the makers and keeps new
// ones out (the mutex stays held across the fork). The child has only the
// forking thread, so nobody in it is making or starting, and nobody waits on
// the condition: its copy, which may still count the parent's waiting
// threads, is made anew.
void before_fork() {
  pthread_mutex_lock(&guard_mutex);
  while (making > 0) pthread_cond_wait(&guard_changed, &guard_mutex);
}
void after_fork_in_parent() { pthread_mutex_unlock(&guard_mutex); }
void after_fork_in_child() {
  making = waiting_makers = starting = 0;
  pthread_cond_init(&guard_changed, nullptr);
  pthread_mutex_unlock(&guard_mutex);
}

void install_fork_handlers() {
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

void lock() {
  pthread_once(&fork_handlers_once, install_fork_handlers);
  pthread_mutex_lock(&guard_mutex);
}

}  // namespace

void pex_guard_make_begin() {
  lock();
  ++waiting_makers;
  while (starting > 0) pthread_cond_wait(&guard_changed, &guard_mutex);
  --waiting_makers;
  ++making;
  pthread_mutex_unlock(&guard_mutex);
}

void pex_guard_make_end() {
  pthread_mutex_lock(&guard_mutex);
  if (--making == 0) pthread_cond_broadcast(&guard_changed);
  pthread_mutex_unlock(&guard_mutex);
}

void pex_guard_start_begin() {
  lock();
  while (making > 0 || waiting_makers > 0) pthread_cond_wait(&guard_changed, &guard_mutex);
  ++starting;
  pthread_mutex_unlock(&guard_mutex);
}

void pex_guard_start_end() {
  pthread_mutex_lock(&guard_mutex);
  if (--starting == 0) pthread_cond_broadcast(&guard_changed);
  pthread_mutex_unlock(&guard_mutex);
}
