#pragma once
// The command line's side of the journal of clean-ups: opening it for a batch, reconciling
// what a killed run left at the start, listing the batches (--history) and taking one back
// (--undo[=ID]).
#include <cstddef>
#include <memory>
#include <string>

#include "dupes/Journal.h"

// Opens the journal at its default place for a batch; null after an error line on standard
// error (the batch must then touch nothing).
std::unique_ptr<TJournal> OpenJournalCli();

// Reconciles the batches a killed run left open, when there is a journal at all (nothing is
// made where there is none). A failure is said on standard error and changes nothing else.
void ReconcileJournalCli();

// --history: one line per batch, newest first: id, start time (ISO 8601), action, state, the
// counts, whether it can be undone (and why not), the folder. esOk, or esFailed when the
// journal cannot be read or the list written.
int HistoryCli();

// --undo (AId empty: the last batch that can be undone) or --undo=ID: takes the batch back,
// naming every file left as it is on standard error. esOk when everything came back, esUsage
// for an ID that is not a number, else esFailed.
int UndoCli(const std::string& AId);

// For tests of a killed batch: with TWINSWEEP_TEST_KILL_AFTER=N in the environment, the
// process kills itself (SIGKILL) once N files of a batch have been handled.
void TestHookAfterFile(size_t AHandled);
