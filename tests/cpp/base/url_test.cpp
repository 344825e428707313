#include "base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: the parse must fail
};

// Inputs and the normalised address a browser would produce for them.
const Case kCases[] = {
    // Scheme and host are lower-cased, the default port dropped, an empty path becomes "/".
    {"https://example.com", "https://example.com/"},
    {"HTTPS://EXAMPLE.COM:443/A", "https://example.com/A"},
    {"http://example.com:80", "http://example.com/"},
    {"http://example.com:0080/", "http://example.com/"},
    {"http://example.com:443/", "http://example.com:443/"},
    {"https://example.com:80/", "https://example.com:80/"},
    {"http://example.com:/x", "http://example.com/x"},
    {"ws://h:80/", "ws://h/"},
    {"wss://h:443/", "wss://h/"},
    {"ftp://h:21/f", "ftp://h/f"},
    {"http://h:65535/", "http://h:65535/"},
    {"http://h:65536/", nullptr},
    {"http://h:99999999999999999999/", nullptr},
    {"http://h:8a/", nullptr},
    // Blanks around the text, tabs and line breaks anywhere.
    {"  \t https://example.com/a b \n", "https://example.com/a%20b"},
    {"ht\ttp://exa\nmple.com/p\ra", "http://example.com/pa"},
    {"\x01https://h/\x1f", "https://h/"},
    // Slashes after a special scheme are forgiving; backslashes count as slashes.
    {"http:example.com/x", "http://example.com/x"},
    {"http:/example.com/x", "http://example.com/x"},
    {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
    {"https:////example.com///", "https://example.com///"},
    // Path segments: dots resolved, never above the root.
    {"http://h/a/./b/../c", "http://h/a/c"},
    {"http://h/a/b/..", "http://h/a/"},
    {"http://h/a/b/.", "http://h/a/b/"},
    {"http://h/../../x", "http://h/x"},
    {"http://h/a/%2e%2E/b", "http://h/b"},
    {"http://h/a/.%2e/b", "http://h/b"},
    {"http://h/a/%2e/b", "http://h/a/b"},
    {"http://h/a/...", "http://h/a/..."},
    {"http://h/..?q", "http://h/?q"},
    // Percent-encoding of path, query and fragment.
    {"http://h/a b\"<>`{}^|", "http://h/a%20b%22%3C%3E%60%7B%7D%5E|"},
    {"http://h/%41%zz", "http://h/%41%zz"},
    {"http://h/è", "http://h/%C3%A8"},
    {"http://h/?a b'\"<>`#f g\"<>`'", "http://h/?a%20b%27%22%3C%3E`#f%20g%22%3C%3E%60'"},
    {"http://h/?", "http://h/?"},
    {"http://h/#", "http://h/#"},
    {"http://h?q#f", "http://h/?q#f"},
    {"http://h/?q?#f#g", "http://h/?q?#f#g"},
    {"http://h/\xff", "http://h/%EF%BF%BD"},
    // Credentials.
    {"https://user:pa ss@h/", "https://user:pa%20ss@h/"},
    {"https://user@h/", "https://user@h/"},
    {"https://:secret@h/", "https://:secret@h/"},
    {"https://:@h/", "https://h/"},
    {"https://a@b@h/", "https://a%40b@h/"},
    {"https://u:p:q@h/", "https://u:p%3Aq@h/"},
    {"https://user@/", nullptr},
    {"https://@h/", "https://h/"},
    // Hosts: missing, forbidden characters, percent-decoding, IPv4 number forms, IPv6.
    {"http://", nullptr},
    {"http:///", nullptr},
    {"http://?q", nullptr},
    {"http://h h/", nullptr},
    {"http://h<h/", nullptr},
    {"http://h%20h/", nullptr},
    {"http://h%25/", nullptr},
    {"http://%41.com/", "http://a.com/"},
    {"http://h^/", nullptr},
    // International names: mapped (lower case, non-transitional) and punycoded; junk refused.
    {"http://citt\xc3\xa0.it/", "http://xn--citt-3na.it/"},
    {"http://B\xc3\x9c"
     "CHER.de/",
     "http://xn--bcher-kva.de/"},
    {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},
    {"http://%C3%A8.com/", "http://xn--8ca.com/"},
    {"http://\xef\xbf\xbd.com/", nullptr},
    {"http://%FF.com/", nullptr},
    {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/",
     "http://127.0.0.1/"},  // full-width digits
    {"http://"
     "\xef\xbc\xac\xef\xbc\xaf\xef\xbc\xa3\xef\xbc\xa1\xef\xbc\xac\xef\xbd\x88\xef\xbd\x8f\xef\xbd"
     "\x93\xef\xbd\x94/",
     "http://localhost/"},
    {"http://\xc3\xa8%00.com/", nullptr},
    {"http://xn--6qq79v.com/", "http://xn--6qq79v.com/"},
    // UTS #46 as browsers apply it: emoji names map, hyphens and empty labels are not checked,
    // "xn--" labels must decode, bidi and joiner rules hold.
    {"https://\xf0\x9f\x98\x80.example/", "https://xn--e28h.example/"},
    {"http://XN--6QQ79V.com/", "http://xn--6qq79v.com/"},
    {"http://-\xc3\xa8.com/", "http://xn----8fa.com/"},
    {"http://a..\xc3\xa8/", "http://a..xn--8ca/"},
    {"http://xn--a.com/", nullptr},
    {"http://a\xd7\x90.com/", nullptr},
    {"http://a\xe2\x80\x8d"
     "b.com/",
     nullptr},
    {"http://192.168.0.1/", "http://192.168.0.1/"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://2130706433/", "http://127.0.0.1/"},
    {"http://0177.0.0.01/", "http://127.0.0.1/"},
    {"http://127.1/", "http://127.0.0.1/"},
    {"http://127.0.0.1./", "http://127.0.0.1/"},
    {"http://0x/", "http://0.0.0.0/"},
    {"http://256.0.0.1/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"http://4294967296/", nullptr},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://09.1/", nullptr},
    {"http://1.2.3.09/", nullptr},
    {"http://foo.09/", nullptr},
    {"http://foo.0x4/", nullptr},
    {"http://09x.com/", "http://09x.com/"},
    {"http://1.2.3.4a/", "http://1.2.3.4a/"},
    {"http://[::1]/", "http://[::1]/"},
    {"http://[::1]:8080/", "http://[::1]:8080/"},
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
    {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
    {"http://[::]/", "http://[::]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://[::1/", nullptr},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
    {"http://[1::2::3]/", nullptr},
    {"http://[:1]/", nullptr},
    {"http://[1:]/", nullptr},
    {"http://[::1.2.3]/", nullptr},
    {"http://[::01.2.3.4]/", nullptr},
    {"http://[::1.2.3.256]/", nullptr},
    {"http://[12345::]/", nullptr},
    {"http://[g::]/", nullptr},
    // Non-special schemes: opaque paths and opaque hosts.
    {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
    {"MAILTO:a b", "mailto:a b"},
    {"tel:+39 06 1234", "tel:+39 06 1234"},
    {"javascript:alert(1)", "javascript:alert(1)"},
    {"foo:a b ?q", "foo:a b%20?q"},
    {"foo://Host.Example/p", "foo://Host.Example/p"},
    {"foo://h:99/a/../b", "foo://h:99/b"},
    {"foo://", "foo://"},
    {"foo:/.//x", "foo:/.//x"},
    {"foo://h h/", nullptr},
    {"a+b-c.d:x", "a+b-c.d:x"},
    // File URLs.
    {"file:///tmp/a b", "file:///tmp/a%20b"},
    {"file://localhost/etc", "file:///etc"},
    {"file://Server/share", "file://server/share"},
    {"file:c:/x/../..", "file:///c:/"},
    {"file://c|/x", "file:///c:/x"},
    {"FILE:/x", "file:///x"},
    // No scheme at all.
    {"", nullptr},
    {"   ", nullptr},
    {"example.com", nullptr},
    {"//example.com/x", nullptr},
    {"/relative", nullptr},
    {"1http://h/", nullptr},
    {"ht tp://h/", nullptr},
    {":foo", nullptr},
};

TEST(ParseUrl, NormalisesAsBrowsersDo) {
  for (const auto& c : kCases) {
    auto url = ts::parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.ok()) << "input: " << c.input << " parsed as " << url->serialization;
    } else if (!url.ok()) {
      ADD_FAILURE() << "input: " << c.input << " failed: " << url.error();
    } else {
      EXPECT_EQ(url->serialization, c.href) << "input: " << c.input;
    }
  }
}

TEST(ParseUrl, ExposesTheParts) {
  auto url = ts::parse_url("HTTPS://Us%65r:p%40ss@Example.COM:8443/a/./b?x=1#frag");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "Us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->is_special());

  auto plain = ts::parse_url("http://127.0.0.1:18080");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->host, "127.0.0.1");
  EXPECT_EQ(plain->port, 18080);
  EXPECT_EQ(plain->path, "/");
  EXPECT_FALSE(plain->query.has_value());
  EXPECT_FALSE(plain->fragment.has_value());
  EXPECT_TRUE(plain->username.empty() && plain->password.empty());

  auto mail = ts::parse_url("mailto:a@b.it?subject=x");
  ASSERT_TRUE(mail.ok());
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_FALSE(mail->host.has_value());
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_EQ(mail->path, "a@b.it");
  EXPECT_EQ(mail->query, "subject=x");
  EXPECT_FALSE(mail->is_special());

  auto file = ts::parse_url("file:///x");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->host, "");
}

// Looks like a credential-free loopback address, but the authority says otherwise.
TEST(ParseUrl, AuthorityTricksResolveToTheRealHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1@evil.example/", "evil.example"},
      {"http://evil.example\\@127.0.0.1/", "evil.example"},
      {"http://localhost#@evil.example/", "localhost"},
      {"http://localhost?@evil.example/", "localhost"},
      {"http://evil.example%2F@localhost/", "localhost"},
      {"http://0x7f000001/", "127.0.0.1"},
  };
  for (const auto& [input, host] : cases) {
    auto url = ts::parse_url(input);
    ASSERT_TRUE(url.ok()) << input;
    EXPECT_EQ(url->host, host) << input;
  }
}

}  // namespace
