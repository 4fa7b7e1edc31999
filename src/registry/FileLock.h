#pragma once
// The writers' lock of the registry file: an exclusive flock on "<file>.lock", taken in turn.
#include <chrono>

// Takes the exclusive lock on the open lock file AFd, waiting at most AWait (0: only when it
// is free at once). Writers that wait get the lock in the order they came, as far as the
// system lets them: one that has just written and comes straight back queues behind a writer
// already waiting instead of taking the lock again first. The lock belongs to AFd's open file
// description and ends when its last descriptor is closed. The descriptor must be open for
// writing. True when the lock is held; false when the time ran out or the lock failed.
//
// A wait runs in a helper thread (the system has no flock with a time limit); when the time
// runs out the thread keeps waiting on its own copy of the descriptor and lets go of the lock
// the moment it gets it.
bool LockInTurn(int AFd, std::chrono::milliseconds AWait);
