// The code detector on ordinary notification mail, against one ICU search of the keyword
// pattern over the same text in the same run; and a hostile HTML body against an ordinary one
// of the same size, through the callers' path (HTML to text, then detection).

#include <benchmark/benchmark.h>
#include <unicode/regex.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AutoFill/VerificationCodeDetector.hpp"
#include "BenchSupport.hpp"

namespace {

using quill::bench::RatioReporter;
using quill::bench::repeatedTo;

using quill::VerificationCodeDetector;

using quill::bench::smoke;

// The subject and sender travel with the body because detect takes them as separate arguments. The
// body is already plain text, so the corpus benchmarks time no HTML conversion.
struct Mail {
    std::string senderName;
    std::string senderEmail;
    std::string subject;
    std::string body;  // plain text, as the callers pass it
};

// Turns the table of eight sources into mails: the four marked as HTML go through plainText once,
// here, and the other four keep their body as written.
std::vector<Mail> corpus() {
    struct Source {
        const char* name;
        const char* email;
        const char* subject;
        const char* body;
        // Chooses the path into Mail::body: true runs the body through plainText, false copies it
        // unchanged.
        bool html;
    };
    // Half of these mails carry a code (482913, 551203, 7W3K9Q, 90817263). The other half carry
    // only numbers that resemble one, such as an order number, prices, a year, and a phone number
    // with a PIN, so the time covers both finding a code and going through a mail without one.
    const Source sources[] = {
        {"Example Bank", "alerts@bank.example.com", "Your verification code",
         "<html><head><style>body{font-family:Arial}td{padding:8px}</style></head><body><table><tr><td>"
         "<p>Hello,</p><p>Use the code below to finish signing in.</p></td></tr><tr><td "
         "style=\"font-size:28px;font-weight:bold\">482913</td></tr><tr><td><p>If you did not ask for it, ignore "
         "this message &mdash; someone may have typed your address by mistake.</p><p>&copy; Example Bank</p>"
         "</td></tr></table></body></html>",
         true},
        {"Git Host", "noreply@git.example.org", "[Git Host] Please verify your device",
         "Hey you!\n\nA sign in attempt requires further verification because we did not recognize your device. "
         "To complete the sign in, enter the verification code on the unrecognized device.\n\nDevice: Firefox on "
         "Linux\nVerification code: 551203\n\nIf you did not attempt to sign in to your account, your password may "
         "be compromised.\n\nThanks,\nThe Git Host Team\n",
         false},
        {"Shop", "orders@shop.example.net", "Your order has shipped",
         "<div><h1>On its way!</h1><p>Order #112-5589231-7720 shipped today and should arrive Thursday.</p>"
         "<table><tr><td>Wireless mouse</td><td>1</td><td>&euro;24.99</td></tr><tr><td>USB cable</td><td>2</td>"
         "<td>&euro;9.98</td></tr></table><p>Track your parcel at https://shop.example.net/track?id=8891</p>"
         "<script>window.track && track('open')</script></div>",
         true},
        {"Social", "notify@social.example.com", "You have 3 new notifications",
         "Ana, Ben and 1 other liked your post.\nReply to Carla's comment: \"Great photo! See you on 12 May 2024\"\n"
         "Manage notification settings at https://social.example.com/settings\n",
         false},
        {"Cloud", "security@cloud.example.io", "Sign-in code",
         "Someone is trying to sign in to your account from a new device.\n\n  Your sign-in code is 7W3K9Q  \n\n"
         "It expires in 10 minutes. Never share this code.\n",
         false},
        {"Newsletter", "news@weekly.example.com", "This week: 12 stories you missed",
         "<table role=\"presentation\"><tr><td><h2>This week&rsquo;s news</h2><p>Hello &amp; welcome to our "
         "newsletter &mdash; 2024 was a big year, with 1500 new members and 36 meetups.</p><p><a "
         "href=\"https://weekly.example.com/s/1\">Read more</a></p></td></tr></table>",
         true},
        {"Pay", "service@pay.example.com", "Your one-time password",
         "<p>Your one-time password is <b>90817263</b>. Do not share it with anyone.</p><p>Pay will never ask for "
         "this password by phone.</p>",
         true},
        {"Calendar", "calendar@example.org", "Invitation: Weekly sync @ Mon 10:00",
         "You have been invited to Weekly sync.\nWhen: Monday 10:00 - 10:30 (CET)\nJoining: "
         "https://meet.example.org/abc-defg-hij\nJoin by phone: +1 555 0100 PIN: 8842 1190#\n",
         false},
    };
    std::vector<Mail> mails;
    for (const auto& s : sources)
        mails.push_back({s.name, s.email, s.subject, s.html ? VerificationCodeDetector::plainText(s.body) : s.body});
    return mails;
}

// Built on the first call and kept until exit, so the detector, the keyword search and the printed
// mail count all use the same texts.
const std::vector<Mail>& mails() {
    static const std::vector<Mail> all = corpus();
    return all;
}

// One iteration goes through the whole corpus, as in BM_KeywordSearchCorpus, so the two times can
// be divided without scaling by the number of mails.
void BM_DetectCorpus(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& m : mails())
            benchmark::DoNotOptimize(VerificationCodeDetector::detect("m1", "me@example.org", m.senderName,
                                                                      m.senderEmail, m.subject, m.body, 0));
    }
}

// The yardstick for detect/corpus. The pattern is compiled once, before the loop, while the
// conversion to UTF-16 and the creation of a matcher are timed for each mail.
void BM_KeywordSearchCorpus(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> keyword(icu::RegexPattern::compile(
        R"((?:(?:verification|security|authentication|confirmation|login|sign[ -]?in|one[ -]?time)\s+(?:code|password)|\bpasscode\b|\bOTP\b|\b2FA\s+code\b))",
        UREGEX_CASE_INSENSITIVE, error, status));
    for (auto _ : state) {
        for (const auto& m : mails()) {
            // The matcher refers to this string and does not copy it, so the string must be
            // declared first and outlive the matcher.
            icu::UnicodeString text = icu::UnicodeString::fromUTF8(m.subject + "\n" + m.body);
            std::unique_ptr<icu::RegexMatcher> matcher(keyword->matcher(text, status));
            // Stops at the first match, so the cost depends on where the keyword stands: "Your
            // verification code" matches at offset 5 of the subject and the body is never
            // searched, while a mail with no keyword is scanned to its end.
            benchmark::DoNotOptimize(matcher->find(0, status));
        }
    }
}

// Both HTML bodies are built to this size, 65,536 or 1,048,576 bytes, so their ratio reflects
// content and not length.
size_t bodySize() { return smoke() ? 64 * 1024 : 1024 * 1024; }

// Returns a reference to a static because main hands its address to a benchmark that runs later.
const std::string& ordinaryHTML() {
    static const std::string body = repeatedTo(
        "<table role=\"presentation\"><tr><td style=\"padding:12px;font-family:Helvetica\">\n<h2>Account "
        "activity</h2><p>Hello &amp; welcome back. We noticed a sign-in from Firefox on Linux at 10:42.</p>"
        "<p>If this was you, there is nothing to do &mdash; otherwise reset your password at "
        "<a href=\"https://example.com/reset?id=1&amp;u=2\">example.com/reset</a>.</p></td></tr></table>\n"
        "<style>p{margin:0}</style><script>var x = 1;</script>\n",
        bodySize());
    return body;
}

// Unclosed "<style" and "<" that make a backtracking element or tag pattern rescan the rest of
// the body from each of them, runs of tags that turn into runs of blank lines, and keywords
// followed by long runs of blanks.
const std::string& hostileHTML() {
    // One piece is 1,368 bytes with 80 style openings and no closing tag. At the full size it
    // repeats about 766 times, giving some 61,000 openings; a pattern that rescans from each one
    // would take time quadratic in the body's length.
    static const std::string body = [] {
        std::string piece;
        for (int i = 0; i < 40; ++i) piece += "<style";
        // These openings are complete tags in capitals with an attribute, so matching that ignores
        // case meets them as well as the cut-off lowercase ones.
        for (int i = 0; i < 40; ++i) piece += "<STYLE x=1>";
        piece += std::string(80, '<');
        for (int i = 0; i < 60; ++i) piece += "<b>";
        piece += "verification code is" + std::string(200, ' ') + "OTP" + std::string(100, ' ') + "use" +
                 std::string(100, '\t') + "x\n";
        return repeatedTo(piece, bodySize());
    }();
    return body;
}

// Takes a pointer so that registration stores an address and not a copy of the body; the string
// must stay alive until the benchmarks have run.
void detectHTML(benchmark::State& state, const std::string* html) {
    for (auto _ : state) {
        // Converted inside the loop, unlike the corpus mails, because the conversion is part of
        // the cost compared here.
        std::string text = VerificationCodeDetector::plainText(*html);
        benchmark::DoNotOptimize(VerificationCodeDetector::detect("m1", "me@example.org", std::string("Example"),
                                                                  "alerts@example.com", "Your code", text, 0));
    }
    // Counts the HTML bytes read, not the bytes of the extracted text, so the reported throughput
    // refers to the input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html->size()));
}

}  // namespace

int main(int argc, char** argv) {
    // The names given here are also the keys looked up in the reporter's times below, so a renamed
    // benchmark must be renamed in both places.
    benchmark::RegisterBenchmark("detect/corpus", BM_DetectCorpus)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("keywordSearch/corpus", BM_KeywordSearchCorpus)->Unit(benchmark::kMicrosecond);
    // Taking the address builds the body during registration, which keeps its construction out of
    // the measured time.
    benchmark::RegisterBenchmark("plainTextAndDetect/ordinary", detectHTML, &ordinaryHTML())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("plainTextAndDetect/hostile", detectHTML, &hostileHTML())
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    std::printf("\ncorpus of %zu mails; HTML bodies of %zu bytes\n", mails().size(), bodySize());
    // A ratio is printed only when its divisor has a time above zero, which avoids a division by
    // zero.
    if (t["keywordSearch/corpus"] > 0)
        std::printf("detect / one keyword search, same texts: %.2f\n", t["detect/corpus"] / t["keywordSearch/corpus"]);
    // Both times are registered in milliseconds, so the unit cancels: 30 ms against 12 ms would
    // print 2.50, within the goal.
    if (t["plainTextAndDetect/ordinary"] > 0)
        std::printf("hostile / ordinary HTML body (plain text + detect): %.2f (goal: under 3)\n",
                    t["plainTextAndDetect/hostile"] / t["plainTextAndDetect/ordinary"]);
    benchmark::Shutdown();
    return 0;
}
