#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>
#include <QRegion>

#include "Unit1/ViewFill.h"
#include "render/TilePainter.h"
#include "tiles/TileGeometry.h"

namespace satview {

class TBitmap;
class TTileStack;

// What a background fill sends back to the UI thread.
struct TFillUpdate {
  std::vector<TFillProgress> Progress;  // every report since the last update, in order
  QImage Picture;                       // the fill's picture as it stands; null when not sent this time
  QRegion Drawn;                        // with Picture: where tiles have been drawn into it so far
  bool Done = false;
  // When Done:
  std::unique_ptr<TBitmap> Final;  // the picture the fill left, also after an error
  bool Failed = false;             // an error ended the fill; Error is its text
  std::string Error;
  std::vector<std::string> Missing;  // why tiles are missing, one line per reason
};

// Runs the window's fills one at a time, each on a thread of its own and into
// a picture of its own, so the UI thread only shows the results. Updates reach
// OnUpdate on the UI thread, the picture in them at most every kPictureEvery
// and at the end. A new Start or Cancel abandons the fill in flight: it is
// told to stop, and nothing it sends afterwards arrives. Its thread is never
// waited for (it may sit in a network wait), except by WaitForThreads.
class TBackgroundFill : public QObject {
 public:
  static constexpr std::chrono::milliseconds kPictureEvery{50};

  explicit TBackgroundFill(QObject* parent = nullptr);
  ~TBackgroundFill() override;

  std::function<void(TFillUpdate& Update)> OnUpdate;

  // Fills Area into a copy of Picture, which the caller has sized to the
  // space available, with Context as RunViewFill takes it.
  // Keep holds Context's stack alive for the fill's thread, which may outlive
  // the owner. A fill abandoned for a newer one may still be in the stack
  // while the newer one starts; its requests give up soon after the cancel.
  void Start(const TBitmap& Picture, const TGeoRect& Area, const TFillContext& Context,
             std::shared_ptr<TTileStack> Keep = nullptr);
  void Cancel();
  // A fill whose results still count is in flight.
  bool Busy() const { return busy_; }

  // Waits up to Wait for the threads of all fills, abandoned ones included;
  // true when none is left.
  bool WaitForThreads(std::chrono::milliseconds Wait);

 private:
  struct TShared;
  void Deliver();

  std::shared_ptr<TShared> shared_;
  TCancelToken cancel_;
  bool busy_ = false;
};

}  // namespace satview
