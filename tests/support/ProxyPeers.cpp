/*
 * Runs real proxies and web servers as peers for tests, each from a configuration built in its
 * constructor. A constructor first takes a free port into port_, places the files the peer reads,
 * and then calls ConfiguredPeer::Start, which writes the configuration, spawns the program and
 * probes port_ until it accepts. The squid variants share a common block of settings and differ in
 * their port line, login and access rules. Programs stay in the foreground, so the process that
 * ChildProcess signals is the server itself.
 */
#include "tests/support/ProxyPeers.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace satview::test {

namespace {

using namespace std::chrono_literals;

// Bounds the single start attempt; a port lost to another process isn't retried with a new one.
constexpr auto kStartLimit = 20s;

void WritePrivate(const std::filesystem::path& path, const std::string& text) {
  // Creating the file first with mode 0600 keeps passwords and keys in it from other users,
  // whatever the umask. A file that already exists keeps the mode it has.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string());
  ::close(fd);
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// A log that doesn't exist yet reads as empty.
std::string ConfiguredPeer::ReadLog(const std::string& name) const {
  std::ifstream in(dir_.Path() / name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// port_ must already be set, and must be the port named in text, as the probe below knows the peer
// by nothing else. On success process_ takes over the child; on failure the local pointer ends it.
void ConfiguredPeer::Start(const std::string& what, const std::filesystem::path& config,
                           const std::string& text, const std::vector<std::string>& argv) {
  // The peers here pass full paths, which the second test finds; the first is for bare names.
  if (FindInPath(argv.front()).empty() && !std::filesystem::exists(argv.front()))
    throw std::runtime_error(what + " is not installed (scripts/install-deps.sh installs it)");
  WritePrivate(config, text);
  auto process = std::make_unique<ChildProcess>(argv, dir_.Path() / (what + ".out"));
  const auto giveUp = std::chrono::steady_clock::now() + kStartLimit;
  while (process->Running() && std::chrono::steady_clock::now() < giveUp) {
    if (AcceptsConnections(port_)) {
      process_ = std::move(process);
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The peer's own output goes into the message because the folder is removed when the constructor
  // fails.
  throw std::runtime_error(what + " did not start on a loopback port: " + ReadLog(what + ".out"));
}

NginxProcess::NginxProcess(const std::string& upstream, const std::filesystem::path& certPem,
                           const std::filesystem::path& keyPem, bool http2)
    : key_(RandomToken(20)) {
  // Chosen before the text is built, since the listen line contains it.
  port_ = FreeLoopbackPort();
  const std::string dir = dir_.Path().string();
  // With daemon and master process off, nginx is the one process that was spawned, and SIGTERM
  // reaches it directly. Logs, pid file and temporary paths point into the private folder in place
  // of the system's. Reusing upstream connections takes HTTP/1.1 and an empty Connection header
  // besides the keepalive line. With the right key, /keyed/tiles/a is rewritten to /tiles/a and
  // matched again, so it reaches the upstream; without it the answer is 403. /moved/tiles/a is
  // answered with a permanent redirect to /tiles/a.
  const std::string text = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir +
                           "/nginx.pid;\nerror_log " + dir +
                           "/error.log;\nevents { worker_connections 256; }\nhttp {\n"
                           "  log_format conn '$connection $server_protocol $request_uri';\n"
                           "  access_log " +
                           dir +
                           "/access.log conn;\n"
                           "  client_body_temp_path " +
                           dir + "/body;\n  proxy_temp_path " + dir +
                           "/proxy;\n"
                           "  fastcgi_temp_path " +
                           dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
                           "/uwsgi;\n"
                           "  scgi_temp_path " +
                           dir +
                           "/scgi;\n"
                           "  http2_max_concurrent_streams 128;\n  keepalive_requests 10000;\n"
                           "  upstream tiles { server " +
                           upstream +
                           "; keepalive 16; }\n"
                           "  server {\n    listen 127.0.0.1:" +
                           std::to_string(port_) + " ssl" + (http2 ? " http2" : "") +
                           ";\n"
                           "    ssl_certificate " +
                           certPem.string() + ";\n    ssl_certificate_key " + keyPem.string() +
                           ";\n"
                           "    location /tiles/ { proxy_pass http://tiles; proxy_http_version 1.1; "
                           "proxy_set_header Connection \"\";\n"
                           "      proxy_max_temp_file_size 0; }\n"
                           "    location /moved/ { rewrite ^/moved/(.*)$ /$1 permanent; }\n"
                           "    location /keyed/ {\n      if ($http_x_api_key != \"" +
                           key_ +
                           "\") { return 403; }\n"
                           "      rewrite ^/keyed/(.*)$ /$1 last;\n    }\n"
                           "  }\n}\n";
  // The -e option sets the error log for messages written before the configuration is read.
  Start("nginx", dir_.Path() / "nginx.conf", text,
        {"/usr/sbin/nginx", "-p", dir + "/", "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
}

namespace {

// What every squid of the tests shares: its files in dir, loopback only.
std::string SquidCommon(const std::string& dir) {
  // squid applies the first http_access line that matches, so this block must come before the
  // caller's rules: clients from elsewhere are refused before an allow line is reached. It also
  // defines localnet, which some of those rules use. A shutdown lifetime of zero lets squid stop
  // without waiting for open connections.
  return "pid_filename " + dir + "/squid.pid\ncache_log " + dir + "/cache.log\naccess_log stdio:" + dir +
         "/access.log\ncoredump_dir " + dir +
         "\ncache deny all\nshutdown_lifetime 0 seconds\n"
         "acl localnet src 127.0.0.1\nhttp_access deny !localnet\n";
}

// squid drops to its own user: the folder and what it reads must be its.
void HandToSquid(const std::vector<std::filesystem::path>& paths) {
  // Without an account named proxy nothing is changed. The paths must already exist, so callers
  // write or copy them first; squid.conf is written later by Start and keeps the test's own user
  // as owner.
  if (const passwd* user = ::getpwnam("proxy")) {
    for (const auto& path : paths)
      if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to squid");
  }
}

}  // namespace

SquidDigestProcess::SquidDigestProcess() : username_("u" + RandomToken(10)), password_(RandomToken(24)) {
  port_ = FreeLoopbackPort();
  const std::string dir = dir_.Path().string();
  // One "user:password" line, which the digest helper looks logins up in. It is handed over below
  // because mode 0600 lets only the owner read it.
  WritePrivate(dir_.Path() / "passwd", username_ + ":" + password_ + "\n");
  HandToSquid({dir_.Path(), dir_.Path() / "passwd"});
  // The allow line asks for a login from loopback clients, the only ones the common block lets
  // through to it. The final deny refuses the rest.
  const std::string text = "http_port 127.0.0.1:" + std::to_string(port_) + "\n" + SquidCommon(dir) +
                           "auth_param digest program /usr/lib/squid/digest_file_auth " + dir +
                           "/passwd\n"
                           "auth_param digest children 2\nauth_param digest realm satview-test\n"
                           "acl login proxy_auth REQUIRED\nhttp_access allow login\nhttp_access deny all\n";
  Start("squid", dir_.Path() / "squid.conf", text, {"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"});
}

SquidProcess::SquidProcess() : SquidProcess("http_access allow localnet\nhttp_access deny all\n") {}

// The rules are appended as plain configuration text, so a derived class can also pass auth_param
// and acl lines, as SquidNtlmProcess does.
SquidProcess::SquidProcess(const std::string& rules) {
  port_ = FreeLoopbackPort();
  const std::string dir = dir_.Path().string();
  HandToSquid({dir_.Path()});
  Start("squid", dir_.Path() / "squid.conf",
        "http_port 127.0.0.1:" + std::to_string(port_) + "\n" + SquidCommon(dir) + rules,
        {"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"});
}

SquidNtlmProcess::SquidNtlmProcess()
    : SquidProcess(
          "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n"
          "acl login proxy_auth REQUIRED\nhttp_access allow login\nhttp_access deny all\n") {}

SquidHttpsProcess::SquidHttpsProcess(const std::filesystem::path& certPem,
                                     const std::filesystem::path& keyPem) {
  port_ = FreeLoopbackPort();
  const std::string dir = dir_.Path().string();
  // Copies are handed to squid so that the caller's certificate and key keep their owner.
  std::filesystem::copy_file(certPem, dir_.Path() / "cert.pem");
  std::filesystem::copy_file(keyPem, dir_.Path() / "key.pem");
  HandToSquid({dir_.Path(), dir_.Path() / "cert.pem", dir_.Path() / "key.pem"});
  const std::string text = "https_port 127.0.0.1:" + std::to_string(port_) + " tls-cert=" + dir +
                           "/cert.pem tls-key=" + dir + "/key.pem\n" + SquidCommon(dir) +
                           "http_access allow localnet\nhttp_access deny all\n";
  Start("squid", dir_.Path() / "squid.conf", text, {"/usr/sbin/squid", "-N", "-f", dir + "/squid.conf"});
}

DanteProcess::DanteProcess() {
  port_ = FreeLoopbackPort();
  const std::string dir = dir_.Path().string();
  // Dante checks twice: the client rule decides who may connect, the socks rule which requests are
  // served. Both need a pass line, and both methods are none, so no login is asked for at either
  // step.
  const std::string text =
      "logoutput: " + dir + "/sockd.log\ninternal: 127.0.0.1 port = " + std::to_string(port_) +
      "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\nuser.unprivileged: nobody\n"
      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\nsocks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
  Start("danted", dir_.Path() / "sockd.conf", text,
        {"/usr/sbin/danted", "-f", dir + "/sockd.conf", "-p", dir + "/sockd.pid"});
}

}  // namespace satview::test
