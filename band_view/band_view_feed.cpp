// The last picture, under a lock held only to copy it.
#include "band_view/band_view_feed.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Hands the latest picture from a publishing thread to readers, who copy it out under a mutex. The
// atomic generation can be polled without that lock, and 0 means nothing was published yet. The
// watched flag and dial source are separate atomics that never take it.
struct feed {
  std::mutex lock;
  band_view_picture picture;
  std::atomic<unsigned long> generation{0};
};

// Never destroyed: the DSK's thread may publish while the process exits.
feed& the_feed() {
  static auto* f = new feed;
  return *f;
}

}  // namespace

void band_view_feed_publish(band_view_picture picture) {
  feed& f = the_feed();
  std::lock_guard<std::mutex> hold(f.lock);
  // Numbered under the lock, so two publishers cannot take the same number; whatever the caller
  // put in this field is overwritten.
  picture.generation = f.generation.load() + 1;
  f.picture = std::move(picture);
  f.generation.store(f.picture.generation);
}

bool band_view_feed_read(band_view_picture& out) {
  feed& f = the_feed();
  if (f.generation.load() == 0) return false;
  std::lock_guard<std::mutex> hold(f.lock);
  out = f.picture;
  return true;
}

unsigned long band_view_feed_generation() {
  return the_feed().generation.load();
}

namespace {
std::atomic<band_view_dial_source> dial_source{nullptr};
std::atomic<bool> watched{false};
}  // namespace

void band_view_feed_set_watched(bool on) {
  watched.store(on, std::memory_order_relaxed);
}

bool band_view_feed_watched() {
  return watched.load(std::memory_order_relaxed);
}

void band_view_feed_set_dial_source(band_view_dial_source source) {
  dial_source.store(source);
}

double band_view_feed_dial_hz() {
  // Loaded once, so a source set to null between the test and the call cannot be called.
  const band_view_dial_source source = dial_source.load();
  return source ? source() : 0.0;
}
