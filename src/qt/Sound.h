#pragma once
// A short sine tone through the default sound output, played on a worker thread so the
// caller never waits; where no sound output exists, the desktop bell. Never fails.
void PlayTone(unsigned AFrequency, unsigned ADurationMs);
