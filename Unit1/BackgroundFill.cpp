#include "Unit1/BackgroundFill.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "Unit1/BitmapImage.h"
#include "platform/Graphics.h"
#include "render/MissingTiles.h"

namespace satview {

// What the UI thread and the fills' threads share. The owner may be gone
// before a thread ends, so the threads hold this, never the owner.
struct TBackgroundFill::TShared {
  std::mutex Mutex;
  std::condition_variable Ended;
  int Threads = 0;
  // The owner, told of updates; null once it is being destroyed, after which
  // nothing is posted to it.
  QObject* Receiver = nullptr;
  // Only the fill started last may send; an older one's reports are dropped.
  uint64_t Generation = 0;
  TFillUpdate Pending;
  bool Posted = false;

  bool Counts(uint64_t generation) const { return Receiver != nullptr && Generation == generation; }

  // Under Mutex. One event at a time is enough: it takes all that is pending.
  void Wake() {
    if (Posted || Receiver == nullptr) return;
    Posted = true;
    auto* owner = static_cast<TBackgroundFill*>(Receiver);
    QMetaObject::invokeMethod(
        owner, [owner] { owner->Deliver(); }, Qt::QueuedConnection);
  }
};

namespace {

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

}  // namespace

TBackgroundFill::TBackgroundFill(QObject* parent) : QObject(parent), shared_(std::make_shared<TShared>()) {
  shared_->Receiver = this;
}

TBackgroundFill::~TBackgroundFill() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Receiver = nullptr;
  }
  cancel_.Cancel();
}

void TBackgroundFill::Cancel() {
  cancel_.Cancel();
  cancel_ = TCancelToken();
  busy_ = false;
  std::lock_guard lock(shared_->Mutex);
  ++shared_->Generation;
  shared_->Pending = TFillUpdate();
}

void TBackgroundFill::Start(const TBitmap& Picture, const TGeoRect& Area, const TFillContext& Context,
                            std::shared_ptr<TTileStack> Keep) {
  Cancel();
  auto picture = std::make_unique<TBitmap>();
  CopyPicture(Picture, *picture);
  uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->Mutex);
    generation = shared_->Generation;
    ++shared_->Threads;
  }
  busy_ = true;

  std::thread([shared = shared_, generation, cancel = cancel_, picture = std::move(picture), Area, Context,
               keep = std::move(Keep)]() mutable {
    {
      std::unique_ptr<TBitmap> bitmap = std::move(picture);
      const TFillContext context = std::move(Context);
      TMissingTiles missing;
      TFillProgress last;
      QRegion drawn;
      bool drawnSinceSent = false;
      // The first tile is sent as soon as it is drawn.
      auto sent = std::chrono::steady_clock::now() - kPictureEvery;
      TViewFillHooks hooks;
      hooks.OnFailure = [&](const TTileId&, const TTileFailure& failure) { missing.Add(failure); };
      hooks.OnTile = [&](const TFillProgress& progress, const TBitmap& now, const std::optional<TRect>& at) {
        last = progress;
        if (at) {
          drawn += ToQRect(*at);
          drawnSinceSent = true;
        }
        // The copy is made here, outside the lock, and only as often as a
        // screen needs it: once per tile would cost more than the tiles.
        QImage image;
        const auto clock = std::chrono::steady_clock::now();
        if (drawnSinceSent && clock - sent >= kPictureEvery) {
          image = ToQImage(now);
          sent = clock;
          drawnSinceSent = false;
        }
        std::lock_guard lock(shared->Mutex);
        if (!shared->Counts(generation)) return;
        shared->Pending.Progress.push_back(progress);
        if (!image.isNull()) {
          shared->Pending.Picture = std::move(image);
          shared->Pending.Drawn = drawn;
        }
        shared->Wake();
      };

      bool cancelled = false;
      bool failed = false;
      std::string error;
      try {
        cancelled = RunViewFill(*bitmap, Area, context, hooks, cancel) == TViewFillEnd::Cancelled;
      } catch (const std::exception& e) {
        failed = true;
        error = e.what();
      } catch (...) {
        failed = true;
        error = "the fill ended with an unknown error";
      }
      std::lock_guard lock(shared->Mutex);
      if (!cancelled && shared->Counts(generation)) {
        TFillUpdate& done = shared->Pending;
        done.Done = true;
        done.Final = std::move(bitmap);
        done.Failed = failed;
        done.Error = std::move(error);
        done.Missing = missing.Lines(last.Requested);
        shared->Wake();
      }
    }
    keep.reset();
    // Everything the fill made is gone by now; only the shared part remains.
    std::lock_guard lock(shared->Mutex);
    --shared->Threads;
    shared->Ended.notify_all();
  }).detach();
}

bool TBackgroundFill::WaitForThreads(std::chrono::milliseconds Wait) {
  std::unique_lock lock(shared_->Mutex);
  return shared_->Ended.wait_for(lock, Wait, [&] { return shared_->Threads == 0; });
}

void TBackgroundFill::Deliver() {
  TFillUpdate update;
  {
    std::lock_guard lock(shared_->Mutex);
    update = std::move(shared_->Pending);
    shared_->Pending = TFillUpdate();
    shared_->Posted = false;
  }
  if (update.Progress.empty() && update.Picture.isNull() && !update.Done) return;
  if (update.Done) busy_ = false;
  if (OnUpdate) OnUpdate(update);
}

}  // namespace satview
