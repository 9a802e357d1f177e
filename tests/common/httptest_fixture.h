// The HTTP(S) test server (platform/httptest/httptest.py) for a test: it
// starts the server on loopback with a script of answers, waits for its
// port within a bound, reads the requests it recorded, and stops it by its
// process id (it also ends when this process's end closes its input).
// Needs nlohmann-json (link nlohmann_json::nlohmann_json).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

inline const char* python() { return "/usr/bin/python3"; }
inline std::string script_path() { return std::string(VX_SOURCE_DIR) + "/platform/httptest/httptest.py"; }

// One request as the server read it.
struct Request {
    std::string method, target, version;
    std::vector<std::string> headers;  // raw lines, in order
    std::string body;                  // bytes

    // The value of the first header of that name (any case), "" when none.
    std::string header(const std::string& name, bool* found = nullptr) const {
        if (found) *found = false;
        for (const std::string& h : headers) {
            size_t c = h.find(':');
            if (c == std::string::npos || c != name.size()) continue;
            if (strncasecmp(h.c_str(), name.c_str(), c) != 0) continue;
            if (found) *found = true;
            size_t v = h.find_first_not_of(' ', c + 1);
            return v == std::string::npos ? std::string() : h.substr(v);
        }
        return std::string();
    }
    bool has(const std::string& name) const {
        bool f;
        header(name, &f);
        return f;
    }
};

// A scratch directory removed with its files.
class TempDir {
public:
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/vxhttptest.XXXXXX";
        std::vector<char> b(t.begin(), t.end());
        b.push_back(0);
        if (mkdtemp(b.data())) path_ = b.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Throw-away certificates (httptest.py certs): ca(), server(), key(),
// otherCa(), wrongName(), wrongKey().
class Certs {
public:
    // Runs the openssl command through the script; false when it failed.
    bool make() {
        if (made_) return true;
        if (dir_.path().empty()) return false;
        std::string cmd = std::string(python()) + " '" + script_path() + "' certs '" + dir_.path() + "' 2>&1";
        made_ = system(cmd.c_str()) == 0;
        return made_;
    }
    std::string ca() const { return dir_.file("ca.pem"); }
    std::string server() const { return dir_.file("server.pem"); }
    std::string key() const { return dir_.file("server.key"); }
    std::string otherCa() const { return dir_.file("other-ca.pem"); }
    std::string wrongName() const { return dir_.file("wrong-name.pem"); }
    std::string wrongKey() const { return dir_.file("wrong-name.key"); }

private:
    TempDir dir_;
    bool made_ = false;
};

class Server {
public:
    Server() = default;
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the server with a script (httptest.py's format); TLS with the
    // certificate and key given. False (with why()) when it did not report
    // its port within `bound`.
    bool start(const nlohmann::json& script, const std::string& cert = "", const std::string& key = "",
               std::chrono::milliseconds bound = std::chrono::seconds(15)) {
        if (pid_ > 0 || dir_.path().empty()) return fail("already started or no scratch directory");
        setScript(script);
        std::ofstream(dir_.file("record.jsonl")).close();
        std::vector<std::string> args = {python(), script_path(), "serve", "--record", dir_.file("record.jsonl"),
                                         "--script", dir_.file("script.json")};
        if (!cert.empty()) args.insert(args.end(), {"--tls", cert, key});
        for (const std::string& r : roles_) args.insert(args.end(), {"--role", r});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const std::string errFile = dir_.file("stderr.txt");
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return fail("pipe");
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return fail("pipe");
        }
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            // the server goes with this process, whatever happens to it
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in[0], 0);
            dup2(out[1], 1);
            if (err >= 0) dup2(err, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        if (pid < 0) {
            close(in[1]);
            close(out[0]);
            return fail("fork");
        }
        pid_ = pid;
        stdin_ = in[1];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char b[64];
            ssize_t n = read(out[0], b, sizeof b);
            if (n <= 0) break;
            line.append(b, size_t(n));
        }
        close(out[0]);
        if (sscanf(line.c_str(), "PORT %d", &port_) != 1 || port_ <= 0) {
            stop();
            std::ifstream e(errFile);
            std::stringstream s;
            s << e.rdbuf();
            return fail("no PORT line: " + line + " " + s.str());
        }
        return true;
    }

    // Ends the server and waits for it, within a bound.
    void stop() {
        if (pid_ <= 0) return;
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // A role module the server loads (httptest.py --role), before start:
    // its file name under platform/httptest/ ("k8s_api.py").
    void addRole(const std::string& file) { roles_.push_back(std::string(VX_SOURCE_DIR) + "/platform/httptest/" + file); }

    // Replaces the script; the next request reads it.
    void setScript(const nlohmann::json& script) {
        const std::string tmp = dir_.file("script.json.new");
        std::ofstream(tmp) << script.dump();
        rename(tmp.c_str(), dir_.file("script.json").c_str());
    }

    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::ifstream f(dir_.file("record.jsonl"));
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty()) continue;
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            Request r;
            r.method = j.value("method", "");
            r.target = j.value("target", "");
            r.version = j.value("version", "");
            for (const auto& h : j["headers"]) r.headers.push_back(latin1(h.get<std::string>()));
            const std::string hex = j.value("body_hex", "");
            for (size_t i = 0; i + 1 < hex.size(); i += 2) r.body.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out.push_back(std::move(r));
        }
        return out;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& why() const { return why_; }
    std::string url(const std::string& path, bool tls = false, const std::string& host = "127.0.0.1") const {
        return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
    }

private:
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    // The record keeps header bytes as Latin-1 characters: back to bytes.
    static std::string latin1(const std::string& utf8) {
        std::string r;
        for (size_t i = 0; i < utf8.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0xC0 && i + 1 < utf8.size()) {
                r.push_back(char(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
                ++i;
            } else {
                r.push_back(char(c));
            }
        }
        return r;
    }

    TempDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::string why_;
    std::vector<std::string> roles_;
};

// Interim (1xx) answers before a final one: the cases both HTTP clients'
// tests run, and the test server's script for one of them. The final
// answer carries the headers "X-Trace: final" and
// "Content-Type: text/plain"; the interim ones carry a Link header and
// "X-Trace: early", which the caller must never see.
struct InterimCase {
    const char* what;
    nlohmann::json interim;
    int status;
    const char* reason;
    bool chunked;
    std::string body;
};

inline std::vector<InterimCase> interimCases() {
    const nlohmann::json early = {{"status", 103},
                                  {"reason", "Early Hints"},
                                  {"headers", {"Link: </style.css>; rel=preload; as=style", "X-Trace: early"}}};
    const nlohmann::json cont = {{"status", 100}, {"reason", "Continue"}, {"headers", nlohmann::json::array()}};
    return {
        {"103 with a Link header", nlohmann::json::array({early}), 200, "OK", false, "final body"},
        {"100 then 103", nlohmann::json::array({cont, early}), 201, "Created", false, "made"},
        {"103 before a chunked 404", nlohmann::json::array({early}), 404, "Not Found", true, "{\"kind\":\"Status\"}"},
    };
}

inline nlohmann::json interimScript(const InterimCase& k) {
    return {{"default",
             {{"interim", k.interim},
              {"status", k.status},
              {"reason", k.reason},
              {"chunked", k.chunked},
              {"headers", {"X-Trace: final", "Content-Type: text/plain"}},
              {"body", k.body}}}};
}

// Exchanges whose last answer is an interim (1xx) one, written byte for
// byte (httptest.py's "raw"): a 101 that no request asked for, after which
// the connection speaks another protocol (its bytes, or a whole answer,
// which after the switch is no HTTP answer either), and a 103 after which
// the connection closes. No final answer came: both clients fail these as
// transport failures, with status 0, no header and no body byte. Each is
// written at once and split across reads (inside the status line, inside
// a header line). The peer of another protocol keeps the connection open
// (`lingerMs`), as one that waits for the client would.
struct RawCase {
    std::string what;
    std::vector<std::string> pieces;  // bytes, each written apart
    int lingerMs;
};

inline std::vector<RawCase> rawCases() {
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        int lingerMs;
    } split[] = {
        {"a 101 no request asked for, then another protocol's bytes",
         {"HTTP/1.1 10", "1 Switching Protocols\r\nUpgrade: other/1\r\nConne", "ction: Upgrade\r\n\r\n",
          std::string("\x81\x05hello\x00\xff", 9)},
         20000},
        {"a 101, then a whole 200 answer with a body",
         {"HTTP/1.1 101 Swi", "tching Protocols\r\n\r\n", "HTTP/1.1 200 OK\r\nX-Tr",
          "ace: after\r\nContent-Length: 4\r\n\r\n", "body"},
         0},
        {"a 103 with a header, then the connection closes",
         {"HTTP/1.1 1", "03 Early Hints\r\nLink: </style.css>; re", "l=preload\r\n\r\n"},
         0},
    };
    std::vector<RawCase> out;
    for (const auto& k : split) {
        std::string whole;
        for (const std::string& p : k.pieces) whole += p;
        out.push_back({std::string(k.what) + ", written at once", {whole}, k.lingerMs});
        out.push_back({std::string(k.what) + ", split across reads", k.pieces, k.lingerMs});
    }
    return out;
}

inline nlohmann::json rawScript(const RawCase& k) {
    static const char digits[] = "0123456789abcdef";
    nlohmann::json pieces = nlohmann::json::array();
    for (const std::string& p : k.pieces) {
        std::string h;
        for (unsigned char c : p) {
            h += digits[c >> 4];
            h += digits[c & 15];
        }
        pieces.push_back(h);
    }
    return {{"default", {{"raw", pieces}, {"linger_ms", k.lingerMs}}}};
}

}  // namespace httptest
