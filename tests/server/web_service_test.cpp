// The SOAP web service against real clients on loopback, each test's on a
// free port of its own (8989 is the default): the gSOAP client stubs
// generated from the service's own interface, curl with a hand-written
// envelope, and a raw TCP client where the exact bytes or a silent peer
// matter. The seal service behind it is the real one, its operator a
// scripted one: no test here shows a box.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <QString>
#include <QXmlStreamReader>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "soapH.h"

#include "app/paths.h"
#include "server/support/loopback_hosts.h"
#include "server/support/other_hosts.h"
#include "server/support/run_curl.h"
#include "server/support/tcp_client.h"
#include "server/web_service.h"
#include "service/seal_service.h"
#include "support/fake_operator.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using namespace std::chrono_literals;
using kelo::test::run_curl;
using kelo::test::tcp_client;

std::string endpoint(std::uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/sealwebservice";
}

// The links a "100" answer carries, to the service on `port`.
std::string link(std::uint16_t port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string wsxml(const std::string& action, const std::string& sealunid, const std::string& machineid)
{
    return "<request><item name=\"action\">" + action + "</item><item name=\"sealunid\">" + sealunid +
           "</item><item name=\"machineid\">" + machineid + "</item></request>";
}

// The reply document's fields as a client reads them.
struct reply {
    std::string status, text, picpath, picname, vidpath, vidname;
};

reply read_reply(const std::string& document)
{
    std::istringstream in(document);
    pt::ptree doc;
    pt::read_xml(in, doc);
    reply r;
    r.status = doc.get<std::string>("response.responsestatus");
    r.text = doc.get<std::string>("response.responsetext");
    for (const auto& item : doc.get_child("response.resxml")) {
        const std::string name = item.second.get<std::string>("<xmlattr>.name");
        if (name == "picpath") r.picpath = item.second.data();
        if (name == "picname") r.picname = item.second.data();
        if (name == "vidpath") r.vidpath = item.second.data();
        if (name == "vidname") r.vidname = item.second.data();
    }
    return r;
}

// A client of the generated stubs, of the service on `port`; a failed call
// fails the test.
std::string call_wsmain(std::uint16_t port, const std::string& request)
{
    struct soap* ctx = soap_new1(SOAP_C_UTFSTRING);
    ctx->connect_timeout = 10;
    ctx->recv_timeout = 60;
    ctx->send_timeout = 60;
    std::string result;
    if (soap_call_ns1__WSMAIN(ctx, endpoint(port).c_str(), "", request, result) != SOAP_OK) {
        char fault[1024] = {};
        soap_sprint_fault(ctx, fault, sizeof fault);
        ADD_FAILURE() << "WSMAIN call failed: " << fault;
    }
    soap_destroy(ctx);
    soap_end(ctx);
    soap_free(ctx);
    return result;
}

std::string envelope(const std::string& operation)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns1=\"urn:kelo:sealwebservice\">"
           "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
           operation + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// The first element named `name` anywhere in `tree`.
const pt::ptree* find_element(const pt::ptree& tree, const std::string& name)
{
    for (const auto& child : tree) {
        if (child.first == name) return &child.second;
        if (const pt::ptree* found = find_element(child.second, name)) return found;
    }
    return nullptr;
}

std::string http_get(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The program's data directory (and the picture folders below it), under
// the HOME the test main gave this process, empty while it lives: the
// test's own.
class fresh_data_dir {
public:
    fresh_data_dir() : dir_(fs::path(std::getenv("HOME")) / "varlen" / "kelo_tal-0.1.0") { empty(); }
    ~fresh_data_dir() { empty(); }
    const fs::path& path() const { return dir_; }

private:
    void empty() const
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
};

// The service running on a free port over a fresh data directory.
class WebService : public ::testing::Test {
protected:
    void SetUp() override { service.run(); }
    void TearDown() override { service.stop(); }

    // Creates `files` (a trailing "/" makes a folder) in the picture folder
    // of `machine` and `use`.
    fs::path make_folder(const std::string& machine, const std::string& use, const std::vector<std::string>& files)
    {
        const fs::path folder = data_dir.path() / machine / use;
        fs::create_directories(folder);
        for (const auto& name : files) {
            if (name.back() == '/') fs::create_directory(folder / name.substr(0, name.size() - 1));
            else std::ofstream(folder / name) << "picture";
        }
        return folder;
    }

    fresh_data_dir data_dir;
    const std::uint16_t port = kelo::test::free_port();
    kelo::web_service service{port};
};

// With the real seal service attached.
class WebServiceAttached : public WebService {
protected:
    void SetUp() override
    {
        service.set_provider(seal);
        WebService::SetUp();
    }
    // The service lets the seal service go before its hub does.
    void TearDown() override
    {
        WebService::TearDown();
        service.set_provider(nullptr);
        EXPECT_EQ(hub.shown(), std::vector<std::string>{});
    }

    kelo::test::fake_operator hub;
    std::shared_ptr<kelo::seal_service> seal = std::make_shared<kelo::seal_service>(hub);
};

// The JPEG names of `folder` in the order the folder lists them, "$$"
// between them.
std::string pictures_in_folder_order(const fs::path& folder)
{
    std::string names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) continue;
        std::string ext = entry.path().extension().string();
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".jpg") continue;
        if (!names.empty()) names += "$$";
        names += entry.path().filename().string();
    }
    return names;
}

TEST_F(WebServiceAttached, PicturesOfOneUseAreListedWithTheirLinks)
{
    const fs::path folder = make_folder("7", "use-1", {"a.jpg", "B.JPG", "c.png", "d.jpg/", "e.jpeg"});
    const std::string names = pictures_in_folder_order(folder);
    ASSERT_NE(names.find("$$"), std::string::npos);

    // The whole document as the client received it.
    EXPECT_EQ(call_wsmain(port, wsxml("getsealinfo", "use-1", "7")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<response>\r\n"
              "    <responsestatus>100</responsestatus>\r\n"
              "    <responsetext>成功</responsetext>\r\n"
              "<resxml>\r\n"
              "<item name=\"picpath\">" +
                  link(port, "/PIC/7/use-1/") +
                  "</item>\r\n"
                  "<item name=\"picname\">" +
                  names +
                  "</item>\r\n"
                  "<item name=\"vidpath\">" +
                  link(port, "/VID/7/") +
                  "</item>\r\n"
                  "<item name=\"vidname\"></item>\r\n"
                  "</resxml>\r\n"
                  "</response>");
}

TEST_F(WebServiceAttached, ARefusedRequestCarriesEmptyItems)
{
    EXPECT_EQ(call_wsmain(port, "not xml <"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<response>\r\n"
              "    <responsestatus>201</responsestatus>\r\n"
              "    <responsetext>XML格式错误</responsetext>\r\n"
              "<resxml>\r\n"
              "<item name=\"picpath\"></item>\r\n"
              "<item name=\"picname\"></item>\r\n"
              "<item name=\"vidpath\"></item>\r\n"
              "<item name=\"vidname\"></item>\r\n"
              "</resxml>\r\n"
              "</response>");
}

struct status_case {
    const char* what;
    std::string request;
    const char* status;
    const char* text;
};

TEST_F(WebServiceAttached, EveryProblemIsAStatus)
{
    make_folder("7", "use-1", {"a.jpg"});
    make_folder("7", "no-pictures", {"x.png", "y.jpg/"});
    const status_case cases[] = {
        {"no pictures", wsxml("getsealinfo", "no-pictures", "7"), "300", "无用印信息"},
        {"no folder", wsxml("getsealinfo", "never-used", "7"), "300", "无用印信息"},
        {"other machine", wsxml("getsealinfo", "use-1", "8"), "300", "无用印信息"},
        {"not xml", "not xml <", "201", "XML格式错误"},
        {"no request root", "<req><item name=\"action\">getsealinfo</item></req>", "201", "XML格式错误"},
        {"action in capitals", wsxml("GETSEALINFO", "use-1", "7"), "201", "XML格式错误"},
        {"other action", wsxml("getsealimage", "use-1", "7"), "201", "XML格式错误"},
        {"no sealunid", wsxml("getsealinfo", "", "7"), "201", "XML格式错误"},
        {"sealunid with ###", wsxml("getsealinfo", "use###1", "7"), "201", "XML格式错误"},
        {"sealunid climbing", wsxml("getsealinfo", "../..", "7"), "201", "XML格式错误"},
        {"sealunid is ..", wsxml("getsealinfo", "..", "7"), "201", "XML格式错误"},
        {"sealunid with /", wsxml("getsealinfo", "7/use-1", "7"), "201", "XML格式错误"},
        {"sealunid with \\", wsxml("getsealinfo", "use\\1", "7"), "201", "XML格式错误"},
        {"sealunid with a control character", wsxml("getsealinfo", "use\x7f", "7"), "201", "XML格式错误"},
        {"sealunid with a NUL by reference", wsxml("getsealinfo", "use-1&#0;x", "7"), "201", "XML格式错误"},
        {"machineid climbing", wsxml("getsealinfo", "use-1", "../7"), "201", "XML格式错误"},
        {"machineid not a number", wsxml("getsealinfo", "use-1", "seven"), "201", "XML格式错误"},
        {"machineid beyond int", wsxml("getsealinfo", "use-1", "2147483648"), "201", "XML格式错误"},
        {"machineid missing", "<request><item name=\"action\">getsealinfo</item><item name=\"sealunid\">use-1</item></request>",
         "201", "XML格式错误"},
        {"item names in any case, values trimmed",
         "<request><item name=\"ACTION\"> getsealinfo </item><item name=\"SealUnid\">use-1</item>"
         "<item name=\"MachineID\">\n7\n</item></request>",
         "100", "成功"},
        {"the last item of a name counts",
         "<request><item name=\"action\">other</item><item name=\"action\">getsealinfo</item>"
         "<item name=\"sealunid\">use-1</item><item name=\"machineid\">7</item></request>",
         "100", "成功"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const reply r = read_reply(call_wsmain(port, c.request));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.text);
        if (r.status != "100") {
            EXPECT_EQ(r.picpath, "");
            EXPECT_EQ(r.picname, "");
            EXPECT_EQ(r.vidpath, "");
        }
        EXPECT_EQ(r.vidname, "");
    }
}

TEST_F(WebServiceAttached, NamesThatAreNotPlainTextKeepTheReplyReadable)
{
    make_folder("7", "a&b<c>", {"x&y.jpg"});
    const reply r = read_reply(call_wsmain(port, wsxml("getsealinfo", "a&amp;b&lt;c&gt;", "7")));
    EXPECT_EQ(r.status, "100");
    EXPECT_EQ(r.picpath, link(port, "/PIC/7/a&b<c>/"));
    EXPECT_EQ(r.picname, "x&y.jpg");
}

TEST_F(WebService, WithoutASealServiceEveryGoodRequestIs400)
{
    make_folder("7", "use-1", {"a.jpg"});
    const reply r = read_reply(call_wsmain(port, wsxml("getsealinfo", "use-1", "7")));
    EXPECT_EQ(r.status, "400");
    EXPECT_EQ(r.text, "用印机盖章或维护中，请稍后再试");
    EXPECT_EQ(r.picname, "");
    // A request that is refused on its own stays refused.
    EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "a###b", "7"))).status, "201");
}

TEST_F(WebServiceAttached, CurlWithAHandWrittenEnvelope)
{
    make_folder("12", "u-9", {"only.jpg"});
    const std::string body =
        envelope("<ns1:WSMAIN><WSXML xsi:type=\"xsd:string\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                 escaped(wsxml("getsealinfo", "u-9", "12")) + "</WSXML></ns1:WSMAIN>");
    const auto result = run_curl({"--include", "-H", "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction: \"\"",
                                  "--data-binary", body, endpoint(port)});
    ASSERT_EQ(result.status, 0);
    const std::size_t head_end = result.out.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_EQ(result.out.compare(0, 15, "HTTP/1.1 200 OK"), 0) << result.out;
    EXPECT_NE(result.out.substr(0, head_end).find("Content-Type: text/xml"), std::string::npos);

    std::istringstream in(result.out.substr(head_end + 4));
    pt::ptree doc;
    pt::read_xml(in, doc);
    ASSERT_NE(find_element(doc, "ns1:WSMAINResponse"), nullptr) << result.out;
    const pt::ptree* returned = find_element(doc, "WSMAINReturn");
    ASSERT_NE(returned, nullptr) << result.out;
    const reply r = read_reply(returned->data());
    EXPECT_EQ(r.status, "100");
    EXPECT_EQ(r.text, "成功");
    EXPECT_EQ(r.picpath, link(port, "/PIC/12/u-9/"));
    EXPECT_EQ(r.picname, "only.jpg");
    EXPECT_EQ(r.vidpath, link(port, "/VID/12/"));
}

// Reads `xml` with Qt's strict reader; the text of the first element named
// `element` goes to `text` when one is given. False when not well-formed.
bool well_formed(const std::string& xml, const char* element = nullptr, std::string* text = nullptr)
{
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<int>(xml.size())));
    while (!reader.atEnd()) {
        reader.readNext();
        if (element != nullptr && text != nullptr && reader.isStartElement() &&
            reader.name() == QLatin1String(element)) {
            *text = reader.readElementText().toStdString();
            element = nullptr;
        }
    }
    return !reader.hasError();
}

TEST_F(WebServiceAttached, NamesThatXmlCannotCarryAreLeftOut)
{
    make_folder("12", "u-odd", {"good.jpg", std::string("ctl\x01name.jpg"), std::string("latin\xe9\xff.jpg")});
    kelo::test::log_capture log;
    const std::string body =
        envelope("<ns1:WSMAIN><WSXML xsi:type=\"xsd:string\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                 escaped(wsxml("getsealinfo", "u-odd", "12")) + "</WSXML></ns1:WSMAIN>");
    const auto result = run_curl({"-H", "Content-Type: text/xml; charset=utf-8", "--data-binary", body, endpoint(port)});
    ASSERT_EQ(result.status, 0);
    std::string returned;
    ASSERT_TRUE(well_formed(result.out, "WSMAINReturn", &returned)) << result.out;
    ASSERT_TRUE(well_formed(returned)) << returned;
    const reply r = read_reply(returned);
    EXPECT_EQ(r.status, "100");
    EXPECT_EQ(r.picname, "good.jpg");
    EXPECT_EQ(log.count("left out: not a name for XML"), 2);
    EXPECT_EQ(log.count("ctl\\x01name.jpg"), 1);
}

TEST_F(WebServiceAttached, DeepNestingIsRefusedAndTheServiceServesOn)
{
    make_folder("12", "u-9", {"only.jpg"});
    std::string deep_wsxml = "<request>";
    std::string deep_envelope;
    for (int i = 0; i < 80000; ++i) {
        deep_wsxml += "<a>";
        deep_envelope += "<x>";
    }
    // Deep inside the WSXML text: the request reader refuses it, also behind
    // a "<!" form that the XML reader ends at its first '>'.
    EXPECT_EQ(read_reply(call_wsmain(port, deep_wsxml)).status, "201");
    EXPECT_EQ(read_reply(call_wsmain(port, "<request><!DOCTYPEx [>" + deep_wsxml.substr(9))).status, "201");
    EXPECT_EQ(read_reply(call_wsmain(port, "<request><!x>" + deep_wsxml.substr(9))).status, "201");
    // Deep inside the envelope: the SOAP runtime refuses it.
    const auto result = run_curl({"-H", "Content-Type: text/xml; charset=utf-8", "--data-binary",
                                  envelope("<ns1:WSMAIN><WSXML>" + deep_envelope + "</WSXML></ns1:WSMAIN>"), endpoint(port)});
    EXPECT_EQ(result.out.find("<WSMAINReturn>"), std::string::npos) << result.out.substr(0, 400);
    EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "u-9", "12"))).picname, "only.jpg");
}

TEST_F(WebService, AnUnknownOperationIsAFault)
{
    const auto result = run_curl({"-H", "Content-Type: text/xml; charset=utf-8", "--data-binary",
                                  envelope("<ns1:WSOTHER><WSXML>x</WSXML></ns1:WSOTHER>"), endpoint(port)});
    ASSERT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Method 'ns1:WSOTHER' not implemented: method name or namespace not recognized"),
              std::string::npos)
        << result.out;
}

TEST_F(WebService, TheWsdlIsHandedOutInAnyCase)
{
    // The build puts the WSDL beside the test program; it goes beside what
    // counts as the executable here, as it ships beside the program.
    const std::string built = kelo::test::binary_dir() + "/SealWebService.wsdl";
    const std::string wsdl = read_file(built);
    ASSERT_NE(wsdl.find("<operation name=\"WSMAIN\">"), std::string::npos) << "WSDL missing beside the executable";
    fs::copy_file(built, kelo::executable_dir() + "/SealWebService.wsdl", fs::copy_options::overwrite_existing);
    for (const char* path : {"/sealwebservice?wsdl", "/SealWebService?WSDL", "/SEALWEBSERVICE?Wsdl"}) {
        SCOPED_TRACE(path);
        const auto result = run_curl({"--include", link(port, path)});
        ASSERT_EQ(result.status, 0);
        const std::size_t head_end = result.out.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        const std::string head = result.out.substr(0, head_end);
        EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
        EXPECT_NE(head.find("\r\nContent-Type: text/xml\r\n"), std::string::npos) << head;
        EXPECT_EQ(result.out.substr(head_end + 4), wsdl);
    }
}

TEST_F(WebService, OtherGetsAreRefused)
{
    // Not a link (a path without an inner "/" between two characters that
    // are not blanks, or whose only cut leaves nothing after it): the
    // runtime's own refusal.
    for (const char* path : {"/", "/abc/", "//x", "/pic/", "/a/b"}) {
        SCOPED_TRACE(path);
        tcp_client client(port);
        ASSERT_TRUE(client.send(http_get(path)));
        const std::string answer = client.read_until_closed(30s);
        EXPECT_EQ(answer.compare(0, 33, "HTTP/1.1 405 Method Not Allowed\r\n"), 0) << answer;
        EXPECT_NE(answer.find("HTTP GET method not implemented"), std::string::npos) << answer;
    }
    for (const char* link : {"/PIC/7/use-1/a.jpg", "/VID/7/", "/a/bc", "//x/y"}) {
        // A picture or video link: the connection ends without an answer.
        SCOPED_TRACE(link);
        tcp_client client(port);
        ASSERT_TRUE(client.send(http_get(link)));
        EXPECT_EQ(client.read_until_closed(30s), "");
        EXPECT_TRUE(client.closed());
    }
}

// Runs `stop` on another thread and tells whether it came back within
// `limit`; it is awaited either way.
bool stops_within(kelo::web_service& service, std::chrono::seconds limit)
{
    auto done = std::async(std::launch::async, [&] { service.stop(); });
    const bool in_time = done.wait_for(limit) == std::future_status::ready;
    done.wait();
    return in_time;
}

TEST_F(WebService, StopDoesNotWaitForSilentClients)
{
    // The first is being served: its "100 Continue" shows that the serve
    // thread has read the header and now waits for a body that never comes.
    // The second is queued behind it.
    tcp_client served(port);
    tcp_client queued(port);
    ASSERT_TRUE(served.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                            "Expect: 100-continue\r\nContent-Length: 100\r\n\r\n"));
    const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    ASSERT_EQ(served.read(30s, [&](const std::string& data) { return data.size() >= go_on.size(); }), go_on);
    // Well below the clients' stall time-out of ten seconds: stop must wake
    // the threads, not outwait the clients.
    EXPECT_TRUE(stops_within(service, 5s));
    served.read_until_closed(30s);
    queued.read_until_closed(30s);
    EXPECT_TRUE(served.closed());
    EXPECT_TRUE(queued.closed());
    EXPECT_THROW(tcp_client{port}, std::runtime_error);
}

TEST_F(WebService, StopWhileWaitingForConnections)
{
    EXPECT_TRUE(stops_within(service, 5s));
    EXPECT_THROW(tcp_client{port}, std::runtime_error);
}

TEST_F(WebService, RunsAgainAfterStop)
{
    make_folder("7", "use-1", {"a.jpg"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Served connections leave the port in TIME_WAIT; listening again
        // must work all the same.
        EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "use-1", "7"))).status, "400");
        service.stop();
        EXPECT_THROW(tcp_client{port}, std::runtime_error);
        service.run();
    }
    EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "use-1", "7"))).status, "400");
}

TEST_F(WebService, ASecondInstanceCannotBind)
{
    kelo::test::log_capture log;
    {
        kelo::web_service second{port};
        second.run();
        EXPECT_EQ(log.count("web service bind " + std::to_string(port) + " error."), 1);
    }
    // The first one goes on serving.
    EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "use-1", "7"))).status, "400");
}

// Unless a port is given, the service listens where business applications
// look for it.
TEST(WebServicePort, IsTheDefaultUnlessGiven)
{
    EXPECT_EQ(kelo::web_service().port(), 8989);
    EXPECT_EQ(kelo::web_service(12345).port(), 12345);
}

TEST_F(WebService, ASilentClientLosesItsTurn)
{
    tcp_client silent(port);
    // Served once the silent one has stalled past its time-out.
    EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "use-1", "7"))).status, "400");
    silent.read_until_closed(30s);
    EXPECT_TRUE(silent.closed());
}

TEST_F(WebService, AnOversizedRequestIsDropped)
{
    kelo::test::log_capture log;
    {
        tcp_client client(port);
        const std::string body = envelope("<ns1:WSMAIN><WSXML>" + std::string(2 << 20, 'x') + "</WSXML></ns1:WSMAIN>");
        client.send("POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(client.read_until_closed(30s), "");
        EXPECT_TRUE(client.closed());
    }
    // Logged by the serve thread once it has dropped the connection.
    EXPECT_TRUE(kelo::test::wait_until([&] { return log.count("max message length exceeded") == 1; }, 10s));
    EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "use-1", "7"))).status, "400");
}

// A request that ends in a SOAP fault is logged at info level, summed up
// with the other refusals or not.
TEST_F(WebService, EachRefusalIsLoggedAtItsOwnLevel)
{
    struct refusal {
        const char* name;
        std::string operation;
        const char* line;
    };
    const refusal cases[] = {
        {"unknown operation", "<ns1:WSOTHER><WSXML>x</WSXML></ns1:WSOTHER>", "Method 'ns1:WSOTHER' not implemented"},
        {"oversized request", "<ns1:WSMAIN><WSXML>" + std::string(2 << 20, 'x') + "</WSXML></ns1:WSMAIN>",
         "max message length exceeded"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::log_capture log;
        const std::string body = envelope(c.operation);
        {
            tcp_client client(port);
            client.send("POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            client.read_until_closed(30s);
        }
        EXPECT_TRUE(kelo::test::wait_until([&] { return log.count(c.line) == 1; }, 10s));
        EXPECT_EQ(log.count(spdlog::level::info, c.line), 1);
        EXPECT_EQ(log.count(spdlog::level::err, c.line), 0);
    }
}

// After the day's cap, requests the service cannot read, one connection
// after another, add little to the log.
TEST_F(WebService, AfterTheDayCapFailingRequestsAddLittleToTheLog)
{
    kelo::test::log_capture log;
    const std::string body = envelope("<ns1:Unknown><WSXML>x</WSXML></ns1:Unknown>");
    const std::string request = "POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    int answered = 0;
    const auto per_10s = kelo::test::log_growth_after_the_cap([&] {
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            tcp_client client(port);
            client.send(request);
            if (client.read_until_closed(10s).rfind("HTTP/1.1 500", 0) == 0) ++answered;
        }
    });
    EXPECT_GT(answered, 10);
    EXPECT_LT(per_10s, 64u * 1024) << per_10s << " bytes per 10 s, " << answered << " answered";
    EXPECT_EQ(read_reply(call_wsmain(port, wsxml("getsealinfo", "use-1", "7"))).status, "400");
}

TEST_F(WebService, TheQueueOfWaitingConnectionsIsBounded)
{
    kelo::test::log_capture log;
    // Hosts of two connections each, within their shares: as many as the
    // other hosts' part of the places are served (silent) or wait, the rest
    // are closed at once.
    kelo::test::loopback_hosts_apart hosts_apart;
    std::vector<std::string> hosts;
    for (int i = 0; i < 25; ++i) hosts.push_back("127.0.1." + std::to_string(i + 1));
    std::vector<std::unique_ptr<tcp_client>> clients;
    for (int i = 0; i < 50; ++i)
        clients.push_back(std::make_unique<tcp_client>(port, 0, hosts[i / 2].c_str()));
    const int admitted = static_cast<int>(kelo::soap_shares.total - kelo::soap_shares.reserve);
    ASSERT_TRUE(kelo::test::wait_until(
        [&] { return log.count("web service queue full, connection closed.") >= 50 - admitted; }, 30s));
    int closed = 0;
    for (auto& client : clients) {
        client->read(100ms, [](const std::string&) { return false; });
        if (client->closed()) ++closed;
    }
    EXPECT_EQ(closed, 50 - admitted);
    EXPECT_TRUE(stops_within(service, 5s));
}

// Forty connections of one host, each sending a byte of its request every
// 8 s, never stall long enough to be cut; another host's request is answered
// all the same, within 30 s.
TEST_F(WebService, SlowClientsOfOneHostLeaveOthersTheirTurn)
{
    kelo::test::loopback_hosts_apart hosts_apart;
    const std::string head = "POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                             "Content-Length: 100000\r\n\r\n";
    std::vector<std::unique_ptr<tcp_client>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<tcp_client>(port, 0, "127.0.0.2"));
        slow.back()->send(head.substr(0, 1));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t at = 1; !done.load() && at < head.size(); ++at) {
            for (int tick = 0; tick < 80 && !done.load(); ++tick) std::this_thread::sleep_for(100ms);
            for (auto& client : slow) client->send(head.substr(at, 1));
        }
    });

    const std::string body = envelope("<ns1:WSMAIN><WSXML>" + escaped(wsxml("getsealinfo", "use-1", "7")) +
                                      "</WSXML></ns1:WSMAIN>");
    const std::string request = "POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + 30s;
    std::string answer;
    int refused = 0;
    while (answer.empty() && std::chrono::steady_clock::now() < limit) {
        tcp_client other(port, 0, "127.0.0.3");
        other.send(request);
        answer = other.read_until_closed(
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()));
        if (answer.empty()) {
            ++refused;
            std::this_thread::sleep_for(500ms);
        }
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    done.store(true);
    trickle.join();
    EXPECT_NE(answer.find("&lt;responsestatus&gt;400&lt;/responsestatus&gt;"), std::string::npos)
        << refused << " times refused in " << waited.count() << " s: " << answer.substr(0, 300);
    EXPECT_TRUE(stops_within(service, 5s));
}

// Sixteen addresses of other hosts, each holding three connections that
// send half a request and then nothing, leave the counter PC's own
// application served before them: it is answered while most of them still
// wait for their turn.
TEST(WebServiceReserve, SlowClientsOfOtherHostsLeaveTheApplicationServed)
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= 16; ++i) addresses.push_back("10.43.1." + std::to_string(i));
    kelo::test::other_hosts hosts(addresses);
    if (!hosts.why().empty()) GTEST_SKIP() << hosts.why();
    fresh_data_dir data_dir;
    const std::uint16_t port = kelo::test::free_port();
    kelo::web_service service{port};
    service.run();

    const std::string head = "POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                             "Content-Length: 100000\r\n\r\n";
    std::vector<std::unique_ptr<tcp_client>> slow;
    for (const std::string& address : addresses) {
        for (int i = 0; i < 3; ++i) {
            slow.push_back(std::make_unique<tcp_client>(port, 0, address.c_str()));
            slow.back()->send(head.substr(0, head.size() / 2));
        }
    }
    // Those closed at once (beyond their host's share) are closed by now.
    auto closed = [&] {
        int count = 0;
        for (auto& client : slow) {
            client->read(1ms, [](const std::string&) { return false; });
            if (client->closed()) ++count;
        }
        return count;
    };
    std::this_thread::sleep_for(500ms);
    const int refused = closed();

    const std::string body = envelope("<ns1:WSMAIN><WSXML>" + escaped(wsxml("getsealinfo", "use-1", "7")) +
                                      "</WSXML></ns1:WSMAIN>");
    tcp_client application(port);
    application.send("POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string answer = application.read_until_closed(90s);
    const int served_before = closed() - refused;
    EXPECT_NE(answer.find("&lt;responsestatus&gt;400&lt;/responsestatus&gt;"), std::string::npos)
        << answer.substr(0, 300);
    EXPECT_LE(served_before, 2) << refused << " closed at once";
    EXPECT_TRUE(stops_within(service, 5s));
}

// WSMAIN with many distinct attribute names, which the SOAP runtime reads
// in time that grows with their square, from another host: past what any
// request needs it is refused before the runtime reads it, and a request
// within the bound is answered.
TEST(WebServiceReserve, ARequestWithManyAttributesIsRefusedBeforeItIsRead)
{
    kelo::test::other_hosts hosts({"10.43.4.1"});
    if (!hosts.why().empty()) GTEST_SKIP() << hosts.why();
    fresh_data_dir data_dir;
    kelo::test::log_capture log;
    const std::uint16_t port = kelo::test::free_port();
    kelo::web_service service{port};
    service.run();
    struct attributes_case {
        int names;
        bool answered;
    };
    const attributes_case cases[] = {{16, true}, {400, true}, {4000, false}, {20000, false}};
    for (const attributes_case& c : cases) {
        SCOPED_TRACE(c.names);
        std::string attributes;
        for (int i = 0; i < c.names; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
        const std::string body = envelope("<ns1:WSMAIN" + attributes + "><WSXML>" +
                                          escaped(wsxml("getsealinfo", "use-1", "7")) + "</WSXML></ns1:WSMAIN>");
        tcp_client other(port, 0, "10.43.4.1");
        other.send("POST /sealwebservice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const std::string answer = other.read_until_closed(60s);
        EXPECT_EQ(answer.find("&lt;responsestatus&gt;400&lt;/responsestatus&gt;") != std::string::npos, c.answered)
            << answer.substr(0, 300);
    }
    // The refusal is logged once the serve line is done with the connection,
    // which may be after the client saw it closed.
    EXPECT_TRUE(kelo::test::wait_until(
        [&] { return log.count("web service request from 10.43.4.1 refused: more than 512 tags or 512 attributes") == 2; },
        10s));
    EXPECT_TRUE(stops_within(service, 5s));
}

}  // namespace
