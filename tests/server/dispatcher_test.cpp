// The request handler of the local API: XML requests posted over HTTP to a
// real server, and the XML reply document for each kind of result.
#include <string>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "server/operation_result.h"
#include "server/support/strict_xml.h"
#include "server/support/tcp_client.h"
#include "server/support/test_server.h"
#include "server/tal_seal_service.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using kelo::test::tcp_client;

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The reply document with `text` already in its escaped form.
std::string reply(int status, const std::string& text)
{
    return declaration + "<response><responsestatus>" + std::to_string(status) + "</responsestatus>" +
           (text.empty() ? "<responsetext/>" : "<responsetext>" + text + "</responsetext>") + "</response>";
}

std::string request(const std::string& items)
{
    return "<request>" + items + "</request>";
}

// Fixture giving each test its own log capture, handler and server. Members are built in
// declaration order and destroyed in reverse, so the server, which takes the handler by reference,
// starts after the handler and log capture exist and stops before they go.
class Dispatcher : public ::testing::Test {
protected:
    // Posts `body` to `target` and returns the body of the answer.
    std::string post(const std::string& target, const std::string& body)
    {
        // Each post opens a new TCP connection, so a refused or unanswered request cannot disturb
        // the framing of the next exchange.
        tcp_client client(server.port());
        // Content-Length is body.size(), a byte count, so multi-byte UTF-8 values and the
        // million-quote body are framed correctly.
        client.send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        // Waits at most 30 seconds, stopping as soon as split_responses finds one complete
        // response in the bytes received so far.
        std::string data =
            client.read(30s, [](const std::string& d) { return !kelo::test::split_responses(d).empty(); });
        auto answers = kelo::test::split_responses(data);
        // When no complete response arrived, the marker "(no answer)" is returned; no expected
        // reply equals it, so the case fails with a readable value instead of throwing.
        return answers.empty() ? "(no answer)" : kelo::test::body_of(answers[0]);
    }

    kelo::test::log_capture log;
    kelo::tal_seal_service handler{nullptr};
    kelo::test::test_server<kelo::tal_seal_service> server{handler};
};

TEST_F(Dispatcher, RequestsGetTheirExactReply)
{
    std::string nested, nested_quoted, commented;
    // Each string gets 80000 opening tags that are never closed. In nested_quoted every tag
    // carries "/>" inside a quoted attribute value, which a depth check must not take as a
    // self-closing tag.
    for (int i = 0; i < 80000; ++i) {
        nested += "<a>";
        nested_quoted += "<a x=\"/>\">";
        commented += "<a>";
    }
    // The same opening tags placed inside a comment must not count toward depth, so this request
    // is served normally.
    commented = "<request><!--" + commented + "--><item name=\"action\">SealGetVersion</item></request>";
    // The root, the action and more items: 64 elements in all are read,
    // one more is refused before the reader builds anything.
    std::string items_62, items_63;
    // The 62 named items, the root and the action item make 64 elements; items_63 adds one "<e/>",
    // giving 65, which is one over the limit.
    for (int i = 0; i < 62; ++i) items_62 += "<item name=\"x" + std::to_string(i) + "\"/>";
    items_63 = items_62 + "<e/>";
    struct exchange {
        const char* what;
        std::string target;
        std::string body;
        std::string expected;  // whole reply, or its start when `prefix`
        bool prefix = false;
    };
    // The first cases pin down the matching rules. The item name "action" is matched regardless of
    // case and its value is trimmed, yet the value itself must match exactly. Target paths ignore
    // case. The last action item wins. An action unknown to its target gives -3001, while an
    // unserved target gives -3000. "2147483648" is one past the int maximum, and " +30 " is
    // accepted as 30.
    const exchange cases[] = {
        {"padded action, upper-case item name", "/talctrl",
         request("<item name=\"ACTION\">\n   SealGetVersion  \n</item>"), reply(0, "Sigmora(V4.0)")},
        {"target in capitals", "/TALCTRL", request("<item name=\"action\">SealGetVersion</item>"),
         reply(0, "Sigmora(V4.0)")},
        {"last action item wins", "/talctrl",
         request("<item name=\"action\">Nope</item><item name=\"Action\">SealGetVersion</item>"),
         reply(0, "Sigmora(V4.0)")},
        {"action names are exact", "/talctrl", request("<item name=\"action\">sealgetversion</item>"),
         reply(-3001, "seal error:0XFFFFF447")},
        {"no items", "/talctrl", "<request/>", reply(-3001, "seal error:0XFFFFF447")},
        {"other elements and nameless items are not items", "/talctrl",
         request("<param name=\"action\">SealGetVersion</param><item>SealGetVersion</item>"
                 "<item name=\"\">SealGetVersion</item>"),
         reply(-3001, "seal error:0XFFFFF447")},
        {"action of the other set", "/talsrvc", request("<item name=\"action\">SealGetVersion</item>"),
         reply(-3001, "seal error:0XFFFFF447")},
        {"unserved target", "/nothing", request("<item name=\"action\">SealGetVersion</item>"),
         reply(-3000, "seal error:0XFFFFF448")},
        {"integer action", "/talctrl", request("<item name=\"action\">SealExceptionDeal</item>"),
         reply(0, "\xe6\x88\x90\xe5\x8a\x9f")},
        {"error-code action that succeeds", "/talsrvc",
         request("<item name=\"action\">SealUnlock</item><item name=\"CloseTime\"> +30 </item>"), reply(0, "")},
        {"integer item missing", "/talsrvc", request("<item name=\"action\">SealUnlock</item>"),
         reply(-2000, "param_exception.:item &quot;CloseTime&quot; is not an integer: &quot;&quot;")},
        {"integer item not a number", "/talsrvc",
         request("<item name=\"action\">SealService</item><item name=\"Init\">1x</item>"),
         reply(-2000, "param_exception.:item &quot;Init&quot; is not an integer: &quot;1x&quot;")},
        {"integer item beyond int", "/talsrvc",
         request("<item name=\"action\">SealService</item><item name=\"Init\">2147483648</item>"),
         reply(-2000, "param_exception.:item &quot;Init&quot; is not an integer: &quot;2147483648&quot;")},
        {"root is not request", "/talctrl", "<req><item name=\"action\">SealGetVersion</item></req>",
         reply(-2000, "param_exception.:No such node (request)")},
        {"not well-formed, reader text escaped", "/talctrl", "<request><item name=\"action\">",
         declaration + "<response><responsestatus>-2000</responsestatus><responsetext>"
                       "param_exception.:&lt;unspecified file&gt;(1): ",
         true},
        {"nesting refused before parsing", "/talctrl", "<request>" + nested,
         reply(-2000, "param_exception.:request nested too deeply")},
        {"nesting behind quoted \"/>\"", "/talctrl", "<request>" + nested_quoted,
         reply(-2000, "param_exception.:request nested too deeply")},
        {"tags inside a comment are no nesting", "/talctrl", commented, reply(0, "Sigmora(V4.0)")},
        {"64 elements", "/talctrl", request("<item name=\"action\">SealGetVersion</item>" + items_62),
         reply(0, "Sigmora(V4.0)")},
        {"65 elements", "/talctrl", request("<item name=\"action\">SealGetVersion</item>" + items_63),
         reply(-2000, "param_exception.:request holds too many elements")},
        {"websocket target", "/websocket", "anything", reply(-3000, "seal error:0XFFFFF448")},
    };
    // Each case goes over its own connection; the description is printed when an expectation
    // fails.
    for (const auto& c : cases) {
        std::string answer = post(c.target, c.body);
        // Only the parse-error case uses a prefix: it is compared up to "(1): ", and the rest of
        // the reader's message is left unchecked.
        if (c.prefix)
            EXPECT_EQ(answer.substr(0, c.expected.size()), c.expected) << c.what;
        else
            EXPECT_EQ(answer, c.expected) << c.what;
    }
    // Still serving after the deep request.
    EXPECT_EQ(post("/talctrl", request("<item name=\"action\">SealGetVersion</item>")),
              reply(0, "Sigmora(V4.0)"));
}

// Whatever "<!" form, declaration or instruction stands before it, a deep
// nesting is refused before the XML reader recurses into it: the reader
// ends an unknown "<!" form (such as "<!DOCTYPEx") at its first '>'.
TEST_F(Dispatcher, DeepNestingBehindAnyMarkupDeclarationIsRefused)
{
    // 120000 unclosed tags follow each form; the depth check has to scan past the form the same
    // way the reader does and still see the nesting.
    std::string deep;
    for (int i = 0; i < 120000; ++i) deep += "<a>";
    // The forms include a DOCTYPE with an internal subset, bare "[" openers with no matching "]>",
    // an empty "<!>", a real comment, a CDATA section and a processing instruction.
    const char* const forms[] = {
        "<!DOCTYPEx [>", "<!DOCTYPE r [<!ELEMENT a ANY>]>", "<!DOCTYPE r>", "<!x [>", "<!-x>", "<![x>",
        "<![CDATAx>",    "<!>",                              "<!-- -->",     "<![CDATA[ ]]>", "<?pi ?>",
    };
    for (const char* form : forms) {
        EXPECT_EQ(post("/talctrl", "<request>" + std::string(form) + deep),
                  reply(-2000, "param_exception.:request nested too deeply"))
            << form;
    }
    // The server must still answer a normal request after all the deep bodies.
    EXPECT_EQ(post("/talctrl", request("<item name=\"action\">SealGetVersion</item>")),
              reply(0, "Sigmora(V4.0)"));
}

// Everything the XML reader makes a node of, or reads past, is counted
// before it reads: the root, the action item, its name and its text are four
// nodes, and 256 in all are read, one more is refused. A body of a few
// hundred thousand attributes or comments took the program from 89 MiB to
// over 900 MiB.
TEST_F(Dispatcher, NodesOfEveryKindAreCountedBeforeTheRead)
{
    const std::string action = "<item name=\"action\">SealGetVersion</item>";
    const std::string served = reply(0, "Sigmora(V4.0)");
    const std::string refused = reply(-2000, "param_exception.:request holds too many nodes");
    // One row per body: `extra` pieces of `kind` added to the four base nodes; `read` says whether
    // the request is served or refused.
    struct count_case {
        const char* kind;
        int extra;  // nodes besides the four
        bool read;
    };
    // Worked limit: 4 + 252 = 256 nodes are read, while 4 + 253 = 257 are refused. The 250000 and
    // 146000 rows check that a huge count is refused as well.
    const count_case cases[] = {
        {"attribute", 252, true},   {"attribute", 253, false}, {"comment", 252, true},
        {"comment", 253, false},    {"instruction", 252, true}, {"instruction", 253, false},
        {"cdata", 252, true},       {"cdata", 253, false},      {"attribute", 250000, false},
        {"comment", 146000, false},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.extra));
        std::string body;
        const std::string kind = c.kind;
        if (kind == "attribute") {
            std::string attributes;
            // Every attribute uses the same name "a", and the 252 case is still served, so
            // attributes are counted one by one rather than by distinct name.
            for (int i = 0; i < c.extra; ++i) attributes += "a=''";
            body = request("<item name=\"action\" " + attributes + ">SealGetVersion</item>");
        } else {
            // Each piece is one node, either an empty comment, an instruction with target p, or an
            // empty CDATA section, and all of them stand before the action item inside the root.
            const std::string piece = kind == "comment" ? "<!---->" : kind == "instruction" ? "<?p?>" : "<![CDATA[]]>";
            std::string pieces;
            for (int i = 0; i < c.extra; ++i) pieces += piece;
            body = request(pieces + action);
        }
        EXPECT_EQ(post("/talctrl", body), c.read ? served : refused);
    }
}

// Every reply is a well-formed document for a strict parser, whatever the
// client's value held; a large bad value comes back cut, not six times
// larger.
TEST_F(Dispatcher, RepliesAreWellFormedAndEchoedValuesCut)
{
    struct echo_case {
        const char* what;
        std::string value;
    };
    // The values are character references to control characters, raw control and escape bytes,
    // invalid UTF-8, an encoded surrogate, and a million quotes. Each quote would become the
    // six-byte "&quot;", so an uncut echo would exceed 6 MB.
    const echo_case cases[] = {
        {"control character by reference", "&#1;"},
        {"NUL by reference", "1&#0;2"},
        {"escape character", "\x1b[2J"},
        {"broken UTF-8", "\xff\xfe\xc3("},
        {"surrogate in UTF-8", "\xed\xa0\x80"},
        {"a large value of quotes", std::string(1000000, '"')},
    };
    for (const echo_case& c : cases) {
        // Init must be an integer, so each value gives status -2000 with the value echoed into the
        // text.
        const std::string answer =
            post("/talsrvc", request("<item name=\"action\">SealService</item><item name=\"Init\">" + c.value +
                                     "</item>"));
        // rfind with position 0 only matches at the start, so a result of 0 means the answer
        // begins with the declaration and status -2000.
        EXPECT_EQ(answer.rfind(declaration + "<response><responsestatus>-2000</responsestatus>", 0), 0u) << c.what;
        EXPECT_TRUE(kelo::test::well_formed_xml(answer)) << c.what;
        // The 64 KiB bound is what checks that the echoed value is cut.
        EXPECT_LT(answer.size(), 64u * 1024) << c.what;
    }
    EXPECT_EQ(post("/talctrl", request("<item name=\"action\">SealGetVersion</item>")),
              reply(0, "Sigmora(V4.0)"));
}

// One success and one parse failure: the success reply is logged once, and the failure is logged
// both as its parse error and as the reply sent.
TEST_F(Dispatcher, LogsEveryReplyAndEachParseError)
{
    const std::string version = reply(0, "Sigmora(V4.0)");
    EXPECT_EQ(post("/talctrl", request("<item name=\"action\">SealGetVersion</item>")), version);
    EXPECT_EQ(post("/talctrl", "<oops/>"), reply(-2000, "param_exception.:No such node (request)"));
    EXPECT_EQ(log.count(version), 1);
    EXPECT_EQ(log.count("parse request error:No such node (request)"), 1);
    EXPECT_EQ(log.count(reply(-2000, "param_exception.:No such node (request)")), 1);
}

// Calls reply_document directly without a server and checks how each stored kind of result becomes
// a status and a text.
TEST(ReplyDocument, EachKindOfResultGivesItsStatusAndText)
{
    struct kind {
        const char* what;
        kelo::operation_result result;
        std::string expected;
    };
    // Stores an integer result and then sets the text, so the text accompanies the integer.
    auto integer = [](int v, std::string text = {}) {
        kelo::operation_result r;
        r.store(v);
        r.text = std::move(text);
        return r;
    };
    // Stores an error code, then sets the optional text.
    auto code = [](std::error_code ec, std::string text = {}) {
        kelo::operation_result r;
        r.store(ec);
        r.text = std::move(text);
        return r;
    };
    // Stores only text, and the reply status stays 0.
    auto words = [](std::string text) {
        kelo::operation_result r;
        r.store(std::move(text));
        return r;
    };
    // A default result gives status 0 with an empty text. Zero and positive integers share one
    // default text and negatives another. An integer's own text replaces the default when it is
    // non-negative, but is appended after ":" when it is negative. All five XML special characters
    // are escaped. Control characters and broken UTF-8 become the same three-byte sequence, while
    // tab and newline are kept. In an all-space text the first space is written as "&#32;".
    const kind cases[] = {
        {"nothing ran", {}, reply(0, "")},
        {"integer 0", integer(0), reply(0, "\xe6\x88\x90\xe5\x8a\x9f")},
        {"integer 7", integer(7), reply(7, "\xe6\x88\x90\xe5\x8a\x9f")},
        {"negative integer", integer(-2000), reply(-2000, "\xe5\xa4\xb1\xe8\xb4\xa5")},
        {"negative integer with text", integer(-5, "x"), reply(-5, "\xe5\xa4\xb1\xe8\xb4\xa5:x")},
        {"integer with text", integer(0, "door"), reply(0, "door")},
        {"text", words("a<b>&\"'"), reply(0, "a&lt;b&gt;&amp;&quot;&apos;")},
        {"control characters replaced, line breaks kept", words("a\x01" "b\x7f\tc\n"),
         reply(0, "a\xef\xbf\xbd" "b\xef\xbf\xbd\tc\n")},
        {"broken UTF-8 replaced", words("\xe6\x88 \xc0\xaf \xe6\x88\x90"),
         reply(0, "\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd \xe6\x88\x90")},
        {"spaces only", words("   "), reply(0, "&#32;  ")},
        {"failed error code", code(kelo::seal_error(-1010)), reply(-1010, "seal error:0XFFFFFC0E")},
        {"error code with text", code(kelo::seal_error(-1099), "x"), reply(-1099, "seal_no_found.:x")},
        {"error code wins over integer",
         [] {
             // Storing an error code after an integer makes the code decide both status and text:
             // the reply carries -1008, not 3.
             kelo::operation_result r;
             r.store(3);
             r.store(kelo::seal_error(-1008));
             return r;
         }(),
         reply(-1008, "error_system_busy")},
        {"request category in UTF-8", code(kelo::request_error(-1)),
         reply(-1, "\xe6\x8e\xa5\xe5\x8f\xa3\xe8\xb0\x83\xe7\x94\xa8\xe5\xa4\xb1\xe8\xb4\xa5\xef\xbc\x8c"
                   "\xe8\xaf\xb7\xe6\xa3\x80\xe6\x9f\xa5\xe5\x90\x8e\xe9\x87\x8d\xe8\xaf\x95\xef\xbc\x81")},
        {"system error", code(std::make_error_code(std::errc::no_such_file_or_directory)),
         reply(2, "No such file or directory")},
    };
    // Each case is checked for the exact string and separately for well-formedness under the
    // strict parser.
    for (const auto& c : cases) {
        EXPECT_EQ(kelo::reply_document(c.result), c.expected) << c.what;
        EXPECT_TRUE(kelo::test::well_formed_xml(kelo::reply_document(c.result))) << c.what;
    }
}

}  // namespace
