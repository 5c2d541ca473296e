#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "tools/tileserver/FolderSource.h"
#include "tools/tileserver/PooledMbtilesSource.h"
#include "tools/tileserver/RasterSource.h"
#include "tools/tileserver/RgbJpeg.h"
#include "tools/tileserver/ServerOptions.h"
#include "tools/tileserver/TileServer.h"

using namespace tileserver;

namespace {

constexpr int kExitBadInput = 2;

std::string ReadPemFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) throw EUsageError(std::string("cannot read the ") + what + " file " + path);
  return text.str();
}

void SayProblem(const std::string& line) { std::cerr << "satview-tileserver: " << line << std::endl; }

// The tiles the options ask for. Raises ESourceError or EImageError, naming
// the file, when the source cannot be used. What was done to the source to
// serve it goes to standard error.
std::unique_ptr<TTileService> OpenService(const TServerOptions& options) {
  const size_t cacheBytes = static_cast<size_t>(options.CacheMb) << 20;
  const size_t cacheTiles = TTileService::kDefaultCacheTiles;
  switch (options.Source) {
    case TSourceKind::Mbtiles: {
      auto source = std::make_unique<TPooledMbtilesSource>(
          options.SourcePath, std::chrono::milliseconds(options.MbtilesTimeoutMs));
      if (!source->Warning().empty()) SayProblem(source->Warning());
      return std::make_unique<TTileService>(std::move(source), options.Quality, cacheTiles, cacheBytes,
                                            options.TileSize);
    }
    case TSourceKind::Folder:
      return std::make_unique<TTileService>(std::make_unique<TFolderSource>(options.SourcePath, options.Tms),
                                            options.Quality, cacheTiles, cacheBytes, options.TileSize);
    case TSourceKind::Raster: {
      auto source = std::make_unique<TRasterSource>(
          options.SourcePath, options.Resampling,
          TValueScale{options.ScaleGiven, options.ScaleMin, options.ScaleMax});
      for (const std::string& note : source->ScaleNotes()) SayProblem(note);
      return std::make_unique<TTileService>(std::move(source), options.Quality, cacheTiles, cacheBytes);
    }
    case TSourceKind::WorldImage:
      break;
  }
  return std::make_unique<TTileService>(
      TTileRenderer(LoadWorldImage(options.ImagePath), options.Quality, options.Labels), cacheTiles,
      cacheBytes);
}

int Serve(const TServerOptions& options) {
  // A client that hangs up while its answer is being written must cost only
  // that answer, whatever path the bytes take to the socket.
  signal(SIGPIPE, SIG_IGN);

  const std::unique_ptr<TTileService> service = OpenService(options);
  service->SetProblemSink(SayProblem);

  // SIGINT and SIGTERM are taken by one waiting thread instead of a handler,
  // so that stopping the server happens in ordinary code. The mask is set
  // before any thread starts, and every thread inherits it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TTileServer::TLogSink log;
  if (options.Log) log = [](const std::string& line) { std::cout << line << std::endl; };
  TServerLimits limits;
  limits.MaxConnectionsPerAddress = static_cast<size_t>(options.MaxPerAddress);
  TTileServer server(*service, log, limits);
  const bool tls = !options.TlsCertFile.empty();
  server.DelayAnswers(std::chrono::milliseconds(options.DelayMs));
  server.SetMaxAge(options.MaxAgeSeconds);
  if (tls)
    server.UseTls(ReadPemFile(options.TlsCertFile, "certificate"), ReadPemFile(options.TlsKeyFile, "key"));
  const int port = server.Bind(options.Host, options.Port);
  if (port < 0) {
    std::cerr << "satview-tileserver: cannot listen on " << ListenUrl(options.Host, options.Port, tls) << " ("
              << server.LastError() << ")\n";
    return 1;
  }

  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
  });
  std::cout << "satview-tileserver: listening on " << ListenUrl(options.Host, port, tls) << std::endl;
  const bool ok = server.Run();
  // Wake the waiter when the server ended on its own.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!ok) {
    std::cerr << "satview-tileserver: the server stopped with an error\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Stored tiles of up to 16 MiB pass through the server's threads; glibc
  // would otherwise raise its mapping threshold after the first large free
  // and keep such buffers in per-thread heaps, so that the memory held stayed
  // far above the tile cache's bound. Buffers of 1 MiB and more are mappings
  // of their own, returned when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  TServerOptions options;
  try {
    options = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsageError& e) {
    std::cerr << "satview-tileserver: " << e.what() << "\n";
    return kExitBadInput;
  }
  if (options.Help) {
    std::cout << UsageText();
    return 0;
  }
  if (options.Version) {
    std::cout << "satview-tileserver " SATVIEW_VERSION "\n";
    return 0;
  }
  try {
    return Serve(options);
  } catch (const EUsageError& e) {
    std::cerr << "satview-tileserver: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const EImageError& e) {
    std::cerr << "satview-tileserver: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const ESourceError& e) {
    std::cerr << "satview-tileserver: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::cerr << "satview-tileserver: " << e.what() << "\n";
    return 1;
  }
}
