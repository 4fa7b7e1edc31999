/*
 * Plays a sine tone on a detached thread, falling back to the desktop bell when ALSA is not
 * compiled in or does not play. PlayTone checks and raises the shared counter before the thread
 * starts, and the thread lowers it as its last step, so tones still in progress hold back new
 * ones.
 */
#include "qt/Sound.h"

#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#ifdef TWINSWEEP_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace {

#ifdef TWINSWEEP_HAVE_ALSA
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

bool PlayAlsa(unsigned AFrequency, unsigned ADurationMs) {
  // A static initializer runs once even when two tone threads arrive together, so the handler is
  // installed a single time.
  static const bool silenced = (snd_lib_error_set_handler(SilentAlsaError), true);
  (void)silenced;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  const unsigned rate = 44100;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1, 100000) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  const size_t n = static_cast<size_t>(rate) * ADurationMs / 1000;
  std::vector<int16_t> samples(n);
  for (size_t i = 0; i < n; ++i) {
    // A short fade at both ends avoids clicks.
    double env = std::min({1.0, i / 200.0, (n - i) / 200.0});
    samples[i] = static_cast<int16_t>(12000 * env * std::sin(2 * M_PI * AFrequency * i / rate));
  }
  snd_pcm_sframes_t w = snd_pcm_writei(pcm, samples.data(), n);
  if (w < 0) snd_pcm_recover(pcm, static_cast<int>(w), 1);
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  // Recovery does not retry the write: w stays negative, and the thread in PlayTone rings the bell
  // instead.
  return w >= 0;
}
#endif

std::atomic<int> Playing{0};

}  // namespace

void PlayTone(unsigned AFrequency, unsigned ADurationMs) {
  if (ADurationMs == 0) return;
  if (ADurationMs > 2000) ADurationMs = 2000;
  // Tones that pile up (a device that hangs) are dropped rather than queued without end.
  if (Playing.load() >= 2) return;
  ++Playing;
  std::thread([AFrequency, ADurationMs] {
    bool played = false;
#ifdef TWINSWEEP_HAVE_ALSA
    played = PlayAlsa(AFrequency, ADurationMs);
#endif
    if (!played && qApp)
      QMetaObject::invokeMethod(
          qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
    --Playing;
  }).detach();
}
