// The HTTPS client over libcurl's multi interface, driven by the caller: nothing runs between
// calls, so a body is pulled chunk by chunk and never held whole.
#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "platform/http.h"

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;
// Counts every transfer of one send, the first request included: at hop 9, hop + 1 reaches 10, so
// the redirect answer of the tenth transfer is returned as it stands instead of followed.
constexpr int kMaxHops = 10;

// make_client runs this before it builds a client, so libcurl's process-wide setup runs once,
// guarded by call_once, before any Transfer is made.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Rejects CR, LF and NUL in a header name or value, so each entry of req.headers stays exactly one
// header line in the request.
bool safe_header_part(const std::string& s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// One hop: an easy handle on its own multi handle.
class Transfer {
public:
    // Either handle may come back null; start checks both before any setopt. errbuf_ starts empty
    // so failure() can tell whether libcurl wrote any text into it.
    Transfer() : multi_(curl_multi_init()), easy_(curl_easy_init()) { errbuf_[0] = 0; }
    // The easy handle leaves the multi handle before either is cleaned up. post_body_ is a member,
    // so it is destroyed only after this body has cleaned up the handle that points into it.
    ~Transfer() {
        if (attached_) curl_multi_remove_handle(multi_, easy_);
        if (headers_) curl_slist_free_all(headers_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
    }
    // The easy handle's callbacks hold this object's address through WRITEDATA and HEADERDATA, so
    // it must not be copied; send keeps it behind a unique_ptr so it never moves.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    base::Result<void> start(const Request& req, const ClientOptions& opts,
                              std::optional<Clock::time_point> deadline) {
        if (!multi_ || !easy_) return base::err("could not create the HTTP client");
        CURL* e = easy_;
        curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
        // Keeps libcurl from using signals for its own time-outs.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
        // Only http and https are accepted, both for req.url and for any later URL this handle is
        // given.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // A non-empty SSL_CERT_FILE replaces the default certificate bundle used to verify the
        // server.
        if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca)
            curl_easy_setopt(e, CURLOPT_CAINFO, ca);
        // libcurl does not follow redirects here: send follows them itself, one Transfer per hop,
        // so allow_redirect can judge every target.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, "mewlark");
        if (opts.connect_timeout)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(opts.connect_timeout->count()));
        // low_speed_ is remembered so that failure() can tell a stall from the total time-out,
        // which share one error code.
        if (opts.low_speed) {
            low_speed_ = true;
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, long(opts.low_speed->bytes_per_second));
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(opts.low_speed->time.count()));
        }
        // The deadline is one time point for the whole redirect chain, so each hop gets only what
        // is left. It is floored at 1 ms because 0 would turn the time-out off: 250 ms left gives
        // 250, a deadline passed 40 ms ago gives 1.
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(std::max<int64_t>(1, left.count())));
        }
        // Each header becomes "Name: value". A bad one returns before the handle is attached; the
        // list built so far is freed by the destructor.
        for (const auto& [k, v] : req.headers) {
            if (!safe_header_part(k) || !safe_header_part(v))
                return base::err("a request header holds a line break or NUL");
            headers_ = curl_slist_append(headers_, (k + ": " + v).c_str());
        }
        if (headers_) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
        // Only GET and POST are sent; any other method fails before the handle joins the multi
        // handle.
        if (req.method == "POST") {
            // libcurl reads the body while the caller reads the answer, after the request is gone:
            // the transfer keeps its own copy.
            post_body_ = req.body;
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // The size is given explicitly, so a body holding NUL bytes is sent whole instead of
            // up to its first NUL.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post_body_.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, post_body_.data());
        } else if (req.method != "GET") {
            return base::err("unsupported method " + req.method);
        }
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        // attached_ is set only after a successful add, so the destructor removes only a handle
        // the multi handle really holds.
        if (curl_multi_add_handle(multi_, e) != CURLM_OK) return base::err("could not start the request");
        attached_ = true;
        return {};
    }

    // Runs the transfer until `ready` holds or it ends.
    template <class Pred>
    void drive(Pred ready) {
        // libcurl does work only inside this loop, so nothing moves between the caller's calls:
        // perform, collect finished messages, check the predicate, otherwise poll the sockets for
        // up to 100 ms and go round again.
        while (!done_ && !ready()) {
            int running = 0;
            // A multi-handle error ends the transfer as CURLE_FAILED_INIT, so callers see a failed
            // result instead of waiting forever.
            if (curl_multi_perform(multi_, &running) != CURLM_OK) {
                finish(CURLE_FAILED_INIT);
                break;
            }
            int left = 0;
            // The multi handle holds only this easy handle, so any DONE message is this transfer's
            // end, and its code is kept by finish.
            while (CURLMsg* m = curl_multi_info_read(multi_, &left))
                if (m->msg == CURLMSG_DONE) finish(m->data.result);
            // Checked again after perform, because a callback may already have met the predicate;
            // this skips a needless 100 ms poll.
            if (done_ || ready()) break;
            curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
        }
    }

    // Returns once on_header has seen the blank line after a final head, or once on_body has
    // received body data. A failed transfer that never got that far reports its error instead.
    Result<void> wait_head() {
        drive([this] { return head_done_; });
        if (!head_done_) {
            if (result_ != CURLE_OK) return failure();
            head_done_ = true;  // ended without a final head: treat what we have as the answer
        }
        return {};
    }

    // Gives one piece of body per call, an empty optional at a clean end, or the error. Data
    // already received is always handed out before the error, so a body cut short yields its
    // pieces first and the failure last.
    Result<std::optional<std::string>> next_chunk() {
        // on_body paused the transfer because it already held a piece; it resumes only once that
        // piece has been taken, so at most one piece is ever held.
        if (paused_ && body_.empty()) {
            paused_ = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver the held piece at once
        }
        drive([this] { return !body_.empty(); });
        if (!body_.empty()) {
            std::string out;
            out.swap(body_);
            return std::optional<std::string>(std::move(out));
        }
        if (result_ != CURLE_OK) return failure();
        return std::optional<std::string>();
    }

    int status() const { return status_; }
    // libcurl reports -1 when the length is unknown; that, or a failed query, becomes nullopt.
    std::optional<uint64_t> content_length() const {
        curl_off_t n = -1;
        if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) != CURLE_OK || n < 0)
            return std::nullopt;
        return uint64_t(n);
    }
    // Tells whether the end of the body can be told apart from a dropped connection: true for a
    // known length, for any version other than HTTP 1.0 and 1.1, or for a chunked body.
    bool body_end_known() const {
        if (content_length()) return true;
        long version = 0;
        curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
        if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) return true;
        // Transfer-Encoding's last coding must be chunked for the body to be chunked.
        curl_header* h = nullptr;
        // With several Transfer-Encoding headers, the last one (index amount - 1) holds the last
        // coding. Example: "Gzip, Chunked " is lowercased, the trailing space is trimmed, and it
        // ends with "chunked", so the result is true.
        if (curl_easy_header(easy_, "Transfer-Encoding", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h)
            return false;
        if (h->amount > 1 &&
            curl_easy_header(easy_, "Transfer-Encoding", h->amount - 1, CURLH_HEADER, -1, &h) != CURLHE_OK)
            return false;
        std::string v = h->value;
        for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
        return v.ends_with("chunked");
    }
    // Gives the redirect target libcurl worked out from the Location header, or an empty string
    // when there is none.
    std::string redirect_url() const {
        char* u = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &u) != CURLE_OK || !u) return {};
        return u;
    }

private:
    // Any body data marks the head as done, even when on_header never saw a final blank line. The
    // first piece is kept; a second call while one is held pauses the transfer, and libcurl offers
    // that data again after curl_easy_pause resumes it.
    static size_t on_body(char* p, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        t->head_done_ = true;
        // Hold at most one piece: the rest waits in the socket until the caller reads.
        if (!t->body_.empty()) {
            t->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t->body_.append(p, size * n);
        return size * n;
    }
    // Every status line overwrites status_, so after interim 1xx heads the final status is kept.
    // "HTTP/1.1 200 OK" gives 200 from the three characters after the first space; "HTTP/2 404"
    // gives 404; a line with no space gives 0.
    static size_t on_header(char* p, size_t size, size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(p, size * n);
        if (line.starts_with("HTTP/")) {
            auto sp = line.find(' ');
            t->status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        } else if (line == "\r\n" || line == "\n") {
            if (t->status_ >= 200) t->head_done_ = true;  // 1xx heads are followed by another
        }
        return size * n;
    }
    void finish(CURLcode r) {
        done_ = true;
        result_ = r;
    }
    Error failure() const {
        // libcurl gives a stall the total time-out's code; only its text tells them apart.
        if (low_speed_ && result_ == CURLE_OPERATION_TIMEDOUT && std::string_view(errbuf_).starts_with("Operation too slow"))
            return Error(base::err(std::string(kStalled)), Failure::Stalled);
        // libcurl's own error text is preferred when it wrote one, otherwise the generic text for
        // the code; trailing line breaks are trimmed.
        std::string s = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(result_));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return base::err(s);
    }

    CURLM* multi_;
    CURL* easy_;
    curl_slist* headers_ = nullptr;
    bool attached_ = false;
    bool low_speed_ = false;
    char errbuf_[CURL_ERROR_SIZE];
    std::string post_body_;  // outlives the easy handle: the destructor cleans the handle up first
    // Holds at most one undelivered piece of body; next_chunk empties it by swapping.
    std::string body_;
    bool paused_ = false;
    int status_ = 0;
    // Set by on_header after the blank line of a head with status 200 or above, by on_body, or by
    // wait_head when the transfer ended cleanly.
    bool head_done_ = false;
    bool done_ = false;
    // Meaningful only once done_ is set; CURLE_OK before that.
    CURLcode result_ = CURLE_OK;
};

// Owns the Transfer, so the connection stays open as long as the response lives; every call goes
// straight through to it.
class CurlResponse : public Response {
public:
    explicit CurlResponse(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
    int status() const override { return t_->status(); }
    std::optional<uint64_t> content_length() const override { return t_->content_length(); }
    bool body_end_known() const override { return t_->body_end_known(); }
    Result<std::optional<std::string>> next_chunk() override { return t_->next_chunk(); }

private:
    std::unique_ptr<Transfer> t_;
};

class CurlClient : public Client {
public:
    explicit CurlClient(ClientOptions o) : opts_(std::move(o)) {}
    // Follows redirects itself, starting a new Transfer for each hop. At the end of each loop pass
    // the previous hop's Transfer is destroyed, and the last one is handed to the CurlResponse.
    Result<std::unique_ptr<Response>> send(const Request& first) override {
        std::optional<Clock::time_point> deadline;
        if (opts_.total_timeout) deadline = Clock::now() + *opts_.total_timeout;
        // A copy, because the URL, method and body change from hop to hop while the caller's
        // request stays as it was.
        Request req = first;
        for (int hop = 0;; ++hop) {
            auto t = std::make_unique<Transfer>();
            if (auto r = t->start(req, opts_, deadline); !r) return base::err(r.error());
            if (auto r = t->wait_head(); !r) return r.failure();
            int s = t->status();
            // Only these codes are followed; any other status, 300 and 304 among them, is returned
            // as the answer.
            bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
            std::string next = redirect ? t->redirect_url() : std::string();
            // The current answer is returned when it is not a redirect, has no target, the hop
            // limit is reached, no allow_redirect is set, or allow_redirect refuses the target.
            if (!redirect || next.empty() || hop + 1 >= kMaxHops || !opts_.allow_redirect ||
                !opts_.allow_redirect(next))
                return std::unique_ptr<Response>(new CurlResponse(std::move(t)));
            // A 303 always turns into a body-less GET; a 301 or 302 does so only after a POST; 307
            // and 308 keep the method and the body.
            if (s == 303 || ((s == 301 || s == 302) && req.method == "POST")) {
                req.method = "GET";
                req.body.clear();
            }
            req.url = next;
        }
    }

private:
    ClientOptions opts_;
};

}  // namespace

base::Result<std::unique_ptr<Client>> make_client(const ClientOptions& opts) {
    global_init();
    return std::unique_ptr<Client>(new CurlClient(opts));
}

}  // namespace platform::http
