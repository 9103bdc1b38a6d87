/*
 * Checks how JSON replies become DTO records and how request records are written back as JSON. A
 * table built by records() pairs each listed reply type with a valid sample and the members inside
 * it; one test decodes the samples, another damages a single member at a time and compares the
 * outcome with the table. The remaining tests use fixed cases for decoded values, integer limits,
 * error paths, nesting depth, header lookup and encoding. Table entries borrow C strings, so the
 * joined texts behind them are kept in static storage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "API/ContactSuggestion.hpp"
#include "API/DecodingError.hpp"
#include "API/DraftDTO.hpp"
#include "API/MessageDTO.hpp"
#include "API/ThreadDTO.hpp"

using namespace quill;
using nlohmann::json;

namespace {

// Names the JSON type a member must have. A new kind needs its own case in wrongValues(), or only
// the Booleans would be tried against it.
enum class Kind { text, integer, array, object };
struct Field {
    const char* pointer;  // JSON pointer of the member inside the sample
    Kind kind;
    // True means that a missing member and a null must both make the whole record fail; false
    // means that both must be accepted. For an array element such as /labelIds/0 only the null
    // half applies, because elements are not removed.
    bool required;
};
// Hides the DTO type behind a function object, so that one loop can test unrelated types.
struct Record {
    const char* name;
    std::function<void(const json&)> decode;
    const char* sample;  // a valid reply holding every listed member
    std::vector<Field> fields;
};

template <class T>
std::function<void(const json&)> decoder() {
    return [](const json& j) { (void)T::fromJSON(j); };
}

// Only DecodingError counts as a refusal. Any other exception, such as one from the JSON library
// itself, passes through and fails the test.
bool decodes(const Record& r, const json& j) {
    try {
        r.decode(j);
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

// Also spliced as text into the thread, history and draft samples, so it must remain one complete
// JSON object. Each pointer in kMessageFields has to resolve in it.
constexpr const char* kMessage =
    R"({"id":"m1","threadId":"t1","labelIds":["INBOX"],"snippet":"hi","historyId":"9","internalDate":"1700000000000",)"
    R"("payload":{"partId":"","mimeType":"text/plain","filename":"","headers":[{"name":"Subject","value":"s"}],)"
    R"("body":{"attachmentId":"a","size":3,"data":"YWJj"},"parts":[{"mimeType":"text/html"}]},"sizeEstimate":120,"raw":"eA"})";

const std::vector<Field> kMessageFields = {
    {"/id", Kind::text, true},
    {"/threadId", Kind::text, true},
    {"/labelIds", Kind::array, false},
    {"/labelIds/0", Kind::text, true},
    {"/snippet", Kind::text, false},
    {"/historyId", Kind::text, false},
    {"/internalDate", Kind::text, false},
    {"/payload", Kind::object, false},
    {"/payload/partId", Kind::text, false},
    {"/payload/mimeType", Kind::text, false},
    {"/payload/filename", Kind::text, false},
    {"/payload/headers", Kind::array, false},
    {"/payload/headers/0/name", Kind::text, true},
    {"/payload/headers/0/value", Kind::text, true},
    {"/payload/body", Kind::object, false},
    {"/payload/body/attachmentId", Kind::text, false},
    {"/payload/body/size", Kind::integer, false},
    {"/payload/body/data", Kind::text, false},
    {"/payload/parts", Kind::array, false},
    {"/payload/parts/0/mimeType", Kind::text, false},
    {"/sizeEstimate", Kind::integer, false},
    {"/raw", Kind::text, false},
};

// Moves a field list below a prefix and keeps kind and requirement: with the prefix /message, the
// entry /id becomes /message/id.
std::vector<Field> nested(const char* prefix, const std::vector<Field>& fields) {
    static std::vector<std::string> storage;  // keeps the joined pointers alive
    // The capacity must not be exceeded: growth would move the strings, and short ones typically
    // hold their characters inside the object, so pointers already handed out would dangle. The
    // five calls in records() add 22 entries each, 110 in all; a repeated reserve of the same size
    // changes nothing.
    storage.reserve(4096);
    std::vector<Field> out;
    for (const auto& f : fields) {
        storage.push_back(std::string(prefix) + f.pointer);
        out.push_back({storage.back().c_str(), f.kind, f.required});
    }
    return out;
}

std::vector<Field> concat(std::vector<Field> a, const std::vector<Field>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string with(const char* prefix, const char* body, const char* suffix) {
    return std::string(prefix) + body + suffix;
}

// The table is built on the first call, from a running test, when kMessageFields is already
// initialized. The joined samples come before the table because its entries keep their c_str()
// pointers, and they are const so that those pointers stay valid.
const std::vector<Record>& records() {
    static const std::string thread = with(R"({"id":"t1","historyId":"9","snippet":"s","messages":[)", kMessage, "]}");
    // Reads from the inside out: the innermost call closes the document with labelsRemoved, and
    // each outer call puts another list in front. The temporaries behind c_str() live until the
    // end of the full expression, and with() copies its input, so the final string owns its text.
    static const std::string history =
        with(R"({"nextPageToken":"n","historyId":"10","history":[{"id":"10","messages":[)", kMessage,
             with(R"(],"messagesAdded":[{"message":)", kMessage,
                  with(R"(}],"messagesDeleted":[{"message":)", kMessage,
                       with(R"(}],"labelsAdded":[{"labelIds":["L"],"message":)", kMessage,
                            with(R"(}],"labelsRemoved":[{"labelIds":["L"],"message":)", kMessage, "}]}]}")
                                .c_str())
                           .c_str())
                      .c_str())
                 .c_str());
    static const std::string draft = with(R"({"id":"d1","message":)", kMessage, "}");
    // In the history entry the members of a message are checked in depth below messages,
    // messagesAdded and labelsRemoved. For messagesDeleted and labelsAdded the message is checked
    // only as a whole.
    static const std::vector<Record> all = {
        {"MessageDTO", decoder<MessageDTO>(), kMessage, kMessageFields},
        {"AttachmentDataDTO", decoder<AttachmentDataDTO>(), R"({"attachmentId":"a","size":0,"data":"eA"})",
         {{"/attachmentId", Kind::text, false}, {"/size", Kind::integer, false}, {"/data", Kind::text, false}}},
        {"ThreadListDTO", decoder<ThreadListDTO>(),
         R"({"threads":[{"id":"t","snippet":"s","historyId":"h"}],"nextPageToken":"n","resultSizeEstimate":3})",
         {{"/threads", Kind::array, false},
          {"/threads/0/id", Kind::text, true},
          {"/threads/0/snippet", Kind::text, false},
          {"/threads/0/historyId", Kind::text, false},
          {"/nextPageToken", Kind::text, false},
          {"/resultSizeEstimate", Kind::integer, false}}},
        {"ThreadDTO", decoder<ThreadDTO>(), thread.c_str(),
         concat({{"/id", Kind::text, true},
                 {"/historyId", Kind::text, false},
                 {"/snippet", Kind::text, false},
                 {"/messages", Kind::array, false}},
                nested("/messages/0", kMessageFields))},
        {"LabelListDTO", decoder<LabelListDTO>(),
         R"({"labels":[{"id":"L1","name":"Work","type":"user","messagesTotal":4,"messagesUnread":1,"threadsTotal":3,)"
         R"("threadsUnread":1,"labelListVisibility":"labelShow","messageListVisibility":"show",)"
         R"("color":{"textColor":"#000000","backgroundColor":"#ffffff"}}]})",
         {{"/labels", Kind::array, false},
          {"/labels/0/id", Kind::text, true},
          {"/labels/0/name", Kind::text, true},
          {"/labels/0/type", Kind::text, false},
          {"/labels/0/messagesTotal", Kind::integer, false},
          {"/labels/0/messagesUnread", Kind::integer, false},
          {"/labels/0/threadsTotal", Kind::integer, false},
          {"/labels/0/threadsUnread", Kind::integer, false},
          {"/labels/0/labelListVisibility", Kind::text, false},
          {"/labels/0/messageListVisibility", Kind::text, false},
          {"/labels/0/color", Kind::object, false},
          {"/labels/0/color/textColor", Kind::text, false},
          {"/labels/0/color/backgroundColor", Kind::text, false}}},
        {"HistoryListDTO", decoder<HistoryListDTO>(), history.c_str(),
         concat(concat(concat({{"/history", Kind::array, false},
                               {"/nextPageToken", Kind::text, false},
                               {"/historyId", Kind::text, false},
                               {"/history/0/id", Kind::text, true},
                               {"/history/0/messages", Kind::array, false},
                               {"/history/0/messagesAdded", Kind::array, false},
                               {"/history/0/messagesAdded/0/message", Kind::object, true},
                               {"/history/0/messagesDeleted", Kind::array, false},
                               {"/history/0/messagesDeleted/0/message", Kind::object, true},
                               {"/history/0/labelsAdded", Kind::array, false},
                               {"/history/0/labelsAdded/0/message", Kind::object, true},
                               {"/history/0/labelsAdded/0/labelIds", Kind::array, true},
                               {"/history/0/labelsRemoved", Kind::array, false},
                               {"/history/0/labelsRemoved/0/labelIds", Kind::array, true},
                               {"/history/0/labelsRemoved/0/labelIds/0", Kind::text, true}},
                              nested("/history/0/messagesAdded/0/message", kMessageFields)),
                       nested("/history/0/labelsRemoved/0/message", kMessageFields)),
                nested("/history/0/messages/0", kMessageFields))},
        {"ProfileDTO", decoder<ProfileDTO>(),
         R"({"emailAddress":"a@b.c","messagesTotal":10,"threadsTotal":5,"historyId":"99"})",
         {{"/emailAddress", Kind::text, true},
          {"/messagesTotal", Kind::integer, false},
          {"/threadsTotal", Kind::integer, false},
          {"/historyId", Kind::text, false}}},
        {"DraftDTO", decoder<DraftDTO>(), draft.c_str(),
         concat({{"/id", Kind::text, true}, {"/message", Kind::object, false}}, nested("/message", kMessageFields))},
        {"DraftListDTO", decoder<DraftListDTO>(),
         R"({"drafts":[{"id":"d","message":{"id":"m","threadId":"t"}}],"nextPageToken":"n","resultSizeEstimate":1})",
         {{"/drafts", Kind::array, false},
          {"/drafts/0/id", Kind::text, true},
          {"/drafts/0/message", Kind::object, false},
          {"/drafts/0/message/id", Kind::text, true},
          {"/drafts/0/message/threadId", Kind::text, true},
          {"/nextPageToken", Kind::text, false},
          {"/resultSizeEstimate", Kind::integer, false}}},
        {"ContactSearchResultDTO", decoder<ContactSearchResultDTO>(),
         R"({"results":[{"person":{"names":[{"displayName":"Ann"}],"emailAddresses":[{"value":"a@b.c"}]}}]})",
         {{"/results", Kind::array, false},
          {"/results/0/person", Kind::object, true},
          {"/results/0/person/names", Kind::array, false},
          {"/results/0/person/names/0/displayName", Kind::text, false},
          {"/results/0/person/emailAddresses", Kind::array, false},
          {"/results/0/person/emailAddresses/0/value", Kind::text, false}}},
    };
    return all;
}

// Gives values that do not fit the kind. Null is not among them, because its outcome depends on
// whether the member is required, and the caller tests it apart.
std::vector<json> wrongValues(Kind kind) {
    std::vector<json> values = {true, false};  // a Boolean fails anywhere
    switch (kind) {
    case Kind::text: values.insert(values.end(), {json(5), json(0), json(1.5), json::array(), json::object()}); break;
    case Kind::integer:
        // 5.0 is parsed as floating point and must fail although it is whole. 9223372036854775808
        // is one more than the largest std::int64_t; the parser keeps it as an unsigned integer,
        // so a check for "is an integer" alone would let it through.
        values.insert(values.end(), {json(1.5), json::parse("5.0"), json(std::numeric_limits<double>::infinity()), json(std::nan("")), json("5"),
                                     json::parse("9223372036854775808"), json::array(), json::object()});
        break;
    case Kind::array: values.insert(values.end(), {json("x"), json(1), json::object()}); break;
    case Kind::object: values.insert(values.end(), {json("x"), json(1), json::array()}); break;
    }
    return values;
}

}  // namespace

// If a sample itself did not decode, the refusals expected in the member test would prove nothing.
TEST(WireRecords, EverySampleDecodesAndUnknownKeysAreIgnored) {
    for (const auto& r : records()) {
        json sample = json::parse(r.sample);
        EXPECT_TRUE(decodes(r, sample)) << r.name;
        // The double braces make an object, so decoders must skip unknown structures and not only
        // unknown scalars.
        sample["someFutureMember"] = {{"nested", true}};
        EXPECT_TRUE(decodes(r, sample)) << r.name;
    }
}

TEST(WireRecords, MissingNullAndWrongTypedMembers) {
    for (const auto& r : records()) {
        const json sample = json::parse(r.sample);
        for (const auto& f : r.fields) {
            json::json_pointer ptr(f.pointer);
            // Catches a table entry that does not match its sample. Otherwise the write of null
            // below could create the member instead of replacing it.
            ASSERT_TRUE(sample.contains(ptr)) << r.name << f.pointer;

            // Only members of an object can be missing. For /labelIds/0 the parent is an array,
            // and erasing there would just leave a shorter list, so the step is skipped. For a
            // top-level member such as /id the parent is the whole document.
            if (sample[ptr.parent_pointer()].is_object()) {
                json removed = sample;
                removed[ptr.parent_pointer()].erase(ptr.back());
                EXPECT_EQ(decodes(r, removed), !f.required) << r.name << " without " << f.pointer;
            }

            json nulled = sample;
            // Null must behave like a missing member. Array elements are tested here too, so a
            // null inside labelIds must fail.
            nulled[ptr] = nullptr;
            EXPECT_EQ(decodes(r, nulled), !f.required) << r.name << " with null " << f.pointer;

            // A wrong type is an error even for an optional member; it must not be read as absent.
            for (const auto& wrong : wrongValues(f.kind)) {
                json bad = sample;
                bad[ptr] = wrong;
                // dump() writes infinity and NaN as null, so a failure for those values shows null
                // in its message.
                EXPECT_FALSE(decodes(r, bad)) << r.name << " with " << f.pointer << " = " << wrong.dump();
            }
        }
    }
}

// An empty object decodes exactly when the type has no required member. The cases also take in
// nested types such as HeaderDTO and LabelColorDTO, which the table reaches only through their
// parents.
TEST(WireRecords, EmptyObjects) {
    struct Case {
        const char* name;
        std::function<void(const json&)> decode;
        bool decodes;
    } cases[] = {
        {"ThreadListDTO", decoder<ThreadListDTO>(), true},   {"LabelListDTO", decoder<LabelListDTO>(), true},
        {"HistoryListDTO", decoder<HistoryListDTO>(), true}, {"DraftListDTO", decoder<DraftListDTO>(), true},
        {"ContactSearchResultDTO", decoder<ContactSearchResultDTO>(), true},
        {"MessagePayloadDTO", decoder<MessagePayloadDTO>(), true},
        {"MessageBodyDTO", decoder<MessageBodyDTO>(), true},
        {"AttachmentDataDTO", decoder<AttachmentDataDTO>(), true},
        {"LabelColorDTO", decoder<LabelColorDTO>(), true},
        {"ContactPersonDTO", decoder<ContactPersonDTO>(), true},
        {"ThreadDTO", decoder<ThreadDTO>(), false},          {"ThreadRefDTO", decoder<ThreadRefDTO>(), false},
        {"LabelDTO", decoder<LabelDTO>(), false},            {"HistoryRecordDTO", decoder<HistoryRecordDTO>(), false},
        {"ProfileDTO", decoder<ProfileDTO>(), false},        {"MessageDTO", decoder<MessageDTO>(), false},
        {"DraftDTO", decoder<DraftDTO>(), false},            {"DraftRefDTO", decoder<DraftRefDTO>(), false},
        {"HeaderDTO", decoder<HeaderDTO>(), false},          {"MessageRefDTO", decoder<MessageRefDTO>(), false},
        {"ContactResultDTO", decoder<ContactResultDTO>(), false},
        {"HistoryLabelChangeDTO", decoder<HistoryLabelChangeDTO>(), false},
        {"HistoryMessageAddedDTO", decoder<HistoryMessageAddedDTO>(), false},
        {"HistoryMessageDeletedDTO", decoder<HistoryMessageDeletedDTO>(), false},
    };
    for (const auto& c : cases) {
        bool ok = true;
        try {
            c.decode(json::object());
        } catch (const DecodingError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.decodes) << c.name;
        // A non-object never decodes as a record.
        EXPECT_THROW(c.decode(json::array()), DecodingError) << c.name;
    }
}

TEST(WireRecords, DecodedValues) {
    auto m = decodeRecord<MessageDTO>(kMessage);
    EXPECT_EQ(m.id, "m1");
    EXPECT_EQ(m.internalDate, "1700000000000");
    EXPECT_EQ(m.sizeEstimate, 120);
    ASSERT_TRUE(m.payload);
    // The aggregate order is attachmentId, size, data. The data is compared as the text that was
    // sent, not decoded.
    EXPECT_EQ(m.payload->body, (MessageBodyDTO{"a", 3, "YWJj"}));
    ASSERT_TRUE(m.payload->parts);
    EXPECT_EQ(m.payload->parts->at(0).mimeType, "text/html");

    auto body = decodeRecord<MessageBodyDTO>(R"({"data":"eA","size":0})");
    EXPECT_EQ(body.attachmentId, std::nullopt);
    // Zero is a present value and must stay distinct from a missing size.
    EXPECT_EQ(body.size, std::optional<std::int64_t>(0));

    auto label = decodeRecord<LabelDTO>(R"({"id":"L","name":"N","color":null})");
    EXPECT_EQ(label.color, std::nullopt);
    label = decodeRecord<LabelDTO>(R"({"id":"L","name":"N","color":{"backgroundColor":"#fff"}})");
    // A colour with one member is still a colour: only the missing textColor is nullopt, while the
    // null above removes the whole object.
    EXPECT_EQ(label.color, (LabelColorDTO{std::nullopt, "#fff"}));

    auto page = decodeRecord<HistoryListDTO>(R"({"historyId":"123"})");
    EXPECT_EQ(page.history, std::nullopt);
    EXPECT_EQ(page.historyId, "123");

    auto record = decodeRecord<HistoryRecordDTO>(R"({"id":"5","messagesAdded":[{"message":{"id":"m","threadId":"t"}}]})");
    EXPECT_EQ(record.messagesAdded->size(), 1u);
    EXPECT_EQ(record.messages, std::nullopt);
    EXPECT_EQ(record.labelsRemoved, std::nullopt);

    auto drafts = decodeRecord<DraftListDTO>(R"({"resultSizeEstimate":0,"drafts":[{"id":"d"}]})");
    EXPECT_EQ(drafts.drafts->at(0).message, std::nullopt);
    EXPECT_EQ(drafts.nextPageToken, std::nullopt);

    EXPECT_EQ(decodeRecord<DraftDTO>(R"({"id":"d","message":null})").message, std::nullopt);
    EXPECT_EQ(decodeRecord<MessageDTO>(R"({"id":"m","threadId":"t","payload":null})").payload, std::nullopt);
    EXPECT_EQ(decodeRecord<ThreadDTO>(R"({"id":"t"})").messages, std::nullopt);
}

TEST(WireRecords, IntegerRange) {
    struct Case {
        // Kept as text so that parsing is covered too: a C++ integer could not tell 1e2 from 100
        // or hold 18446744073709551616.
        const char* size;
        std::optional<std::int64_t> value;  // nothing: fails
    } cases[] = {
        {"0", 0},
        {"-1", -1},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"1e2", std::nullopt},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
        {"100.0", std::nullopt},
    };
    for (const auto& c : cases) {
        // For 1e2 the parser yields floating point, so it is refused although its value is 100.
        // 9223372036854775808 still fits an unsigned 64-bit integer and needs a range check;
        // 18446744073709551616 does not fit and becomes floating point.
        std::string text = std::string(R"({"size":)") + c.size + "}";
        if (c.value) {
            EXPECT_EQ(decodeRecord<MessageBodyDTO>(text).size, c.value) << c.size;
        } else {
            // 1e999 is too large for a double, which the JSON library's parser reports with an
            // exception of its own; the caller must still see DecodingError.
            EXPECT_THROW(decodeRecord<MessageBodyDTO>(text), DecodingError) << c.size;
        }
    }
}

TEST(WireRecords, WholeReplyEntryPoint) {
    struct Case {
        const char* body;
        DecodingError::Kind kind;
        // Names are joined by dots and indexes count from zero: messages[1].threadId says that the
        // second message lacks its threadId. The path is empty when the document itself is at
        // fault.
        const char* path;
    } cases[] = {
        {"", DecodingError::Kind::dataCorrupted, ""},
        {"{", DecodingError::Kind::dataCorrupted, ""},
        {R"({"id":NaN})", DecodingError::Kind::dataCorrupted, ""},
        {R"({"id":Infinity})", DecodingError::Kind::dataCorrupted, ""},
        {"{\"id\":\"\xff\"}", DecodingError::Kind::dataCorrupted, ""},
        {"null", DecodingError::Kind::valueNotFound, ""},
        {"[]", DecodingError::Kind::typeMismatch, ""},
        {R"({"id":"t","messages":[{"id":"a","threadId":"t"},{"id":"b"}]})", DecodingError::Kind::keyNotFound,
         "messages[1].threadId"},
        {R"({"id":"t","messages":[{"id":"a","threadId":"t","payload":{"parts":[{"headers":[{"name":"X","value":null}]}]}}]})",
         DecodingError::Kind::valueNotFound, "messages[0].payload.parts[0].headers[0].value"},
        {R"({"id":"t","messages":[{"id":"a","threadId":"t","internalDate":1700000000000}]})",
         DecodingError::Kind::typeMismatch, "messages[0].internalDate"},
    };
    for (const auto& c : cases) {
        try {
            (void)decodeRecord<ThreadDTO>(c.body);
            // Reached only if decoding succeeded. The try block is needed because EXPECT_THROW
            // gives no access to the kind and path.
            ADD_FAILURE() << c.body;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.body;
            EXPECT_EQ(e.codingPath(), c.path) << c.body;
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos);
        }
    }
    // Read as an optional, the whole reply may be null, which the plain type reports as
    // valueNotFound. An empty object is not null: it is decoded as a thread and fails for its
    // missing id.
    EXPECT_EQ(decodeRecord<std::optional<ThreadDTO>>("null"), std::nullopt);
    EXPECT_EQ(decodeRecord<std::optional<ThreadDTO>>(R"({"id":"t"})")->id, "t");
    EXPECT_THROW(decodeRecord<std::optional<ThreadDTO>>("{}"), DecodingError);
}

TEST(WireRecords, DeepPayloadNestingIsCutAtTheLimit) {
    // A reply nested far beyond any real message must neither fail nor exhaust the stack.
    const int depth = 20000;
    std::string text;
    // Each round leaves an object and its parts array open, and the last loop closes them the same
    // number of times, so the leaf lies 20000 levels below the root.
    for (int i = 0; i < depth; ++i) text += R"({"mimeType":"multipart/mixed","parts":[)";
    text += R"({"mimeType":"text/plain"})";
    for (int i = 0; i < depth; ++i) text += "]}";
    auto root = decodeRecord<MessagePayloadDTO>(text);
    // The root counts as level 1. With a limit of 3, for example, the root, its part and that
    // part's part would remain, and the count would be 3.
    int levels = 1;
    const MessagePayloadDTO* p = &root;
    while (p->parts && !p->parts->empty()) {
        p = &p->parts->front();
        ++levels;
    }
    EXPECT_EQ(levels, MessagePayloadDTO::kMaxDepth);
    // The deepest payload kept reports no parts at all, not an empty list.
    EXPECT_EQ(p->parts, std::nullopt);
}

TEST(WireRecords, PayloadHeaderLookup) {
    auto payload = decodeRecord<MessagePayloadDTO>(R"({"headers":[
        {"name":"SUBJECT","value":"  first"},
        {"name":"Subject","value":"second"},
        {"name":"Stra\u00dfe","value":"unicode"},
        {"name":"\u00c4rger","value":"umlaut"}]})");
    // Names match without regard to case and the first match wins, so SUBJECT is chosen over
    // Subject, and its leading blanks are kept.
    EXPECT_EQ(payload.header("subject"), "  first");
    // The stored name begins with a capital umlaut and the lookup with a small one, so folding
    // ASCII letters alone would miss it.
    EXPECT_EQ(payload.header("\u00e4rger"), "umlaut");
    EXPECT_EQ(payload.header("From"), std::nullopt);
    EXPECT_EQ(MessagePayloadDTO{}.header("Subject"), std::nullopt);
}

TEST(WireRecords, ContentIDNormalization) {
    struct Case {
        const char* headers;
        std::optional<std::string> contentID;
    } cases[] = {
        {R"([{"name":"Content-Id","value":"  <part1.img>  "}])", "part1.img"},
        {R"([{"name":"Content-ID","value":"<>"}])", std::nullopt},
        {R"([{"name":"Content-ID","value":"   "}])", std::nullopt},
        {R"([{"name":"Content-ID","value":"<<a>>"}])", "a"},
        {R"([{"name":"Content-ID","value":" < <a> > \n"}])", "a"},
        {R"([{"name":"Content-ID","value":"a<b>c"}])", "a<b>c"},
        {R"([{"name":"Content-ID","value":""},{"name":"Content-ID","value":"<x>"}])", std::nullopt},
        {R"([])", std::nullopt},
    };
    // Blanks and angle brackets go from both ends in any mix, so " < <a> > \n" ends as a, while
    // the inner brackets of a<b>c stay. Nothing left means no id. With an empty first Content-ID
    // the second, <x>, is not consulted.
    for (const auto& c : cases) {
        auto payload = decodeRecord<MessagePayloadDTO>(std::string(R"({"headers":)") + c.headers + "}");
        EXPECT_EQ(payload.contentID(), c.contentID) << c.headers;
    }
}

// An absent optional is left out, but a present empty value is written: an empty list becomes []
// and an empty threadId stays an empty string.
TEST(WireRecords, RequestBodiesLeaveAbsentMembersOut) {
    struct Case {
        std::string encoded;
        const char* expected;
    } cases[] = {
        {encodeRecord(ModifyRequest{std::vector<std::string>{"STARRED"}, std::nullopt}), R"({"addLabelIds":["STARRED"]})"},
        {encodeRecord(ModifyRequest{}), "{}"},
        {encodeRecord(ModifyRequest{std::vector<std::string>{}, std::vector<std::string>{"UNREAD", "INBOX"}}),
         R"({"addLabelIds":[],"removeLabelIds":["UNREAD","INBOX"]})"},
        {encodeRecord(DraftRequest{{"cmF3", std::nullopt}}), R"({"message":{"raw":"cmF3"}})"},
        {encodeRecord(DraftRequest{{"cmF3", ""}}), R"({"message":{"raw":"cmF3","threadId":""}})"},
        {encodeRecord(DraftRequest{{"cmF3", "t1"}}), R"({"message":{"raw":"cmF3","threadId":"t1"}})"},
        {encodeRecord(SendDraftRequest{"d\"1"}), R"({"id":"d\"1"})"},
    };
    // Compared as text, so key order, spacing and the escaped quote are fixed as well.
    for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected);
    // Invalid UTF-8 is refused rather than sent.
    EXPECT_ANY_THROW(encodeRecord(SendDraftRequest{"\xff"}));
}
