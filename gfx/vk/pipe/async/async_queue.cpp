// The two job queues. A queued job has worker -1; its low flag tells which queue holds it.
#include "gfx/vk/pipe/async/async_int.h"

void job_push_normal(Job *j) {
  j->next = nullptr;
  j->prev = nullptr;
  if (g_async.tail)
    g_async.tail->next = j;
  else
    g_async.head = j;
  g_async.tail = j;
}

Job *job_pop_normal(void) {
  Job *j = g_async.head;
  if (!j) return nullptr;
  g_async.head = j->next;
  if (!g_async.head) g_async.tail = nullptr;
  j->next = nullptr;
  return j;
}

int job_unlink_normal(Job *j) {
  Job *prev = nullptr;
  for (Job *q = g_async.head; q; prev = q, q = q->next) {
    if (q != j) continue;
    if (prev)
      prev->next = j->next;
    else
      g_async.head = j->next;
    if (g_async.tail == j) g_async.tail = prev;
    j->next = nullptr;
    return 1;
  }
  return 0;
}

void job_push_low(Job *j, int front) {
  if (front) {
    j->prev = nullptr;
    j->next = g_async.low;
    if (g_async.low)
      g_async.low->prev = j;
    else
      g_async.low_tail = j;
    g_async.low = j;
  } else {
    j->next = nullptr;
    j->prev = g_async.low_tail;
    if (g_async.low_tail)
      g_async.low_tail->next = j;
    else
      g_async.low = j;
    g_async.low_tail = j;
  }
}

void job_unlink_low(Job *j) {
  if (j->prev)
    j->prev->next = j->next;
  else
    g_async.low = j->next;
  if (j->next)
    j->next->prev = j->prev;
  else
    g_async.low_tail = j->prev;
  j->next = nullptr;
  j->prev = nullptr;
}

Job *job_pop_low(void) {
  Job *j = g_async.low;
  if (j) job_unlink_low(j);
  return j;
}

int job_to_low(Job *j) {
  // A job some other thread took without a worker index is in neither queue.
  if (!j || j->worker != -1 || j->low || !job_unlink_normal(j)) return 0;
  j->low = 1;
  job_push_low(j, 1);
  return 1;
}

// Its optimised build gives way: the job waits behind everything a draw needs now.
void job_lower(Job *j) {
  if (job_to_low(j)) g_pipe.g.requeued++;
}

void promote(Pipe *p) {
  Job *j = p->job;
  if (!p->building || p->info.pipeline || !j || !j->low) return;
  j->low = 0;
  j->demanded = 1;
  if (j->worker < 0) {
    job_unlink_low(j);
    job_push_normal(j);
    plat_cond_signal(&work_cv);
  } else if (j->worker < g_async.threads && g_async.prio_low[j->worker]) {  // prewarm threads have no slot
    plat_thread_set_priority(g_async.thread[j->worker], PLAT_PRIO_NORMAL);
    g_async.prio_low[j->worker] = 0;
  }
}
