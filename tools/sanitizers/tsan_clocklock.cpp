// Linked into the ThreadSanitizer test programs only.
//
// The standard library's std::timed_mutex::try_lock_for (the database's write gate) locks with
// pthread_mutex_clocklock on the steady clock, which GCC 12's ThreadSanitizer runtime does not
// intercept: it never sees the lock taken, reports each unlock as "unlock of an unlocked mutex"
// and knows nothing of what the lock orders. This definition takes the C library's place in the
// program and locks through pthread_mutex_timedlock, which the runtime does intercept, with the
// same deadline on the real-time clock.
#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace {

constexpr long kNanosPerSecond = 1'000'000'000;

timespec real_time_deadline(clockid_t clock, const timespec& deadline) {
  if (clock == CLOCK_REALTIME) return deadline;
  timespec now_on_clock{}, now_real{};
  clock_gettime(clock, &now_on_clock);
  clock_gettime(CLOCK_REALTIME, &now_real);
  long long left =
      (deadline.tv_sec - now_on_clock.tv_sec) * kNanosPerSecond + (deadline.tv_nsec - now_on_clock.tv_nsec);
  if (left < 0) left = 0;
  long long at = now_real.tv_nsec + left % kNanosPerSecond;
  timespec result{};
  result.tv_sec = now_real.tv_sec + static_cast<time_t>(left / kNanosPerSecond + at / kNanosPerSecond);
  result.tv_nsec = static_cast<long>(at % kNanosPerSecond);
  return result;
}

}  // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) {
  if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) return EINVAL;
  timespec real = real_time_deadline(clock, *deadline);
  return pthread_mutex_timedlock(mutex, &real);
}
