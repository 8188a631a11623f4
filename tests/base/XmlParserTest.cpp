/*
 * Feeds documents to XmlParser, whole and in pieces, and checks the callbacks, error codes, error
 * positions and element trees that come out. RecordingHandler turns callbacks into lines of text,
 * so a run can be compared with a list of strings, and it can also fail the parse from inside a
 * callback. ParseAll hands over a document as one final piece, after which the parser refuses
 * input until Reset. Tests that look at trees use XmlBuilder as the handler or go through
 * XmlElement::ForStr. Two parameterized suites run tables of malformed documents and of XML
 * declarations.
 */
#include "base/XmlParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string_view>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/XmlBuilder.h"
#include "base/XmlElement.h"
#include "support/CaseLabel.h"

namespace buzz {
namespace {

// Records every callback as a line of text; raises |raise_code| when the element
// named |raise_at| starts.
class RecordingHandler : public XmlParseHandler {
 public:
  void StartElement(XmlParseContext* context, const char* name, const char** atts) override {
    std::string line = std::string("start ") + name;
    // atts alternates names and values and ends with a null pointer, hence the step of two: x="1"
    // on <stop> gives "start stop x=1".
    for (const char** a = atts; *a; a += 2) line += std::string(" ") + a[0] + "=" + a[1];
    events.push_back(line);
    // The event is recorded before the error is raised, so the offending start is still in the
    // list, just ahead of the "error" line.
    if (raise_at == name) context->RaiseError(raise_code);
  }
  void EndElement(XmlParseContext* context, const char* name) override {
    events.push_back(std::string("end ") + name);
  }
  void CharacterData(XmlParseContext* context, const char* text, int len) override {
    // Adjacent pieces are joined so that split input compares equal.
    if (!events.empty() && events.back().rfind("text ", 0) == 0) {
      // The text is not zero-terminated; len alone bounds it. Joining ends at any other event, so
      // text on either side of a child element stays in separate entries.
      events.back().append(text, static_cast<size_t>(len));
    } else {
      events.push_back("text " + std::string(text, static_cast<size_t>(len)));
    }
  }
  void Error(XmlParseContext* context, XML_Error code) override {
    events.push_back("error " + std::to_string(code));
    // The position is read inside the callback, while the context stands at the error. The third
    // argument is null because the tests don't use it.
    context->GetPosition(&error_line, &error_column, nullptr);
  }

  std::vector<std::string> events;
  // Empty means no error is raised, since no element has an empty name.
  std::string raise_at;
  XML_Error raise_code = XML_ERROR_SYNTAX;
  unsigned long error_line = 0;
  unsigned long error_column = 0;
};

// Passes the length explicitly, so a zero byte inside the text reaches the parser instead of
// cutting the input short. The final flag makes unfinished documents fail here rather than wait
// for more input.
bool ParseAll(XmlParser* parser, const std::string& text) {
  return parser->Parse(text.data(), text.size(), true);
}

TEST(XmlParserTest, HandlerErrorStopsParseAndSticksUntilReset) {
  RecordingHandler handler;
  handler.raise_at = "stop";
  XmlParser parser(&handler);
  EXPECT_FALSE(ParseAll(&parser, "<r><a/><stop x=\"1\"/><b/>text</r>"));
  EXPECT_EQ(parser.ErrorCode(), XML_ERROR_SYNTAX);
  // Neither the end of <stop> nor <b/> nor the text appears, although all of it was in the same
  // buffer. The code in "error 2" is XML_ERROR_SYNTAX, the handler's default raise_code.
  const std::vector<std::string> expected = {"start r", "start a", "end a", "start stop x=1",
                                             "error 2"};
  EXPECT_EQ(handler.events, expected);

  // Later input is refused without further callbacks.
  EXPECT_FALSE(parser.Parse("<more/>", 7, true));
  EXPECT_EQ(handler.events, expected);

  // Reset lifts the refusal and clears the error code; the handler keeps its own state, so its
  // events are cleared separately.
  parser.Reset();
  handler.events.clear();
  handler.raise_at.clear();
  EXPECT_TRUE(ParseAll(&parser, "<r/>"));
  EXPECT_EQ(handler.events, (std::vector<std::string>{"start r", "end r"}));
  EXPECT_EQ(parser.ErrorCode(), XML_ERROR_NONE);
}

// The first piece is accepted with <r> still open. The second fails in the very call that delivers
// <stop/>, without waiting for a final piece, and <b/> behind it in that buffer is never reported.
TEST(XmlParserTest, HandlerErrorDuringSplitInputStopsAtOnce) {
  RecordingHandler handler;
  handler.raise_at = "stop";
  handler.raise_code = XML_ERROR_INVALID_TOKEN;
  XmlParser parser(&handler);
  EXPECT_TRUE(parser.Parse("<r><a/>", 7, false));
  EXPECT_FALSE(parser.Parse("<stop/><b/>", 11, false));
  EXPECT_EQ(handler.events.back(), "error " + std::to_string(XML_ERROR_INVALID_TOKEN));
  EXPECT_EQ(std::count(handler.events.begin(), handler.events.end(), "start b"), 0);
}

struct MalformedCase {
  const char* what;
  // A std::string rather than a char pointer, because one case holds a zero byte: "<a>", the zero
  // and "</a>" make the 8 bytes given as its length.
  std::string text;
  XML_Error code;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of MalformedCase.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << qvtest::CaseLabel(c.what); }

class XmlMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(XmlMalformedTest, IsReportedOnceAsError) {
  const MalformedCase& c = GetParam();
  RecordingHandler handler;
  XmlParser parser(&handler);
  EXPECT_FALSE(ParseAll(&parser, c.text)) << c.what;
  EXPECT_EQ(parser.ErrorCode(), c.code) << c.what;
  // Fatal, because back() on an empty vector below would be undefined behaviour.
  ASSERT_FALSE(handler.events.empty());
  EXPECT_EQ(handler.events.back(), "error " + std::to_string(c.code)) << c.what;
  // The tree-building entry point must refuse the same text with a null result, not hand out the
  // part read before the error.
  EXPECT_EQ(XmlElement::ForStr(c.text), nullptr) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlMalformedTest,
    ::testing::Values(
        MalformedCase{"empty", "", XML_ERROR_NO_ELEMENTS},
        MalformedCase{"blank", "  \n", XML_ERROR_NO_ELEMENTS},
        MalformedCase{"unclosed root", "<a><b/>", XML_ERROR_NO_ELEMENTS},
        MalformedCase{"mismatched tags", "<a><b></a></b>", XML_ERROR_TAG_MISMATCH},
        MalformedCase{"junk after root", "<a/>junk", XML_ERROR_JUNK_AFTER_DOC_ELEMENT},
        MalformedCase{"two roots", "<a/><b/>", XML_ERROR_JUNK_AFTER_DOC_ELEMENT},
        MalformedCase{"duplicate attribute", "<a x=\"1\" x=\"2\"/>", XML_ERROR_DUPLICATE_ATTRIBUTE},
        MalformedCase{"unquoted attribute", "<a x=1/>", XML_ERROR_INVALID_TOKEN},
        MalformedCase{"undefined entity", "<a>&nope;</a>", XML_ERROR_UNDEFINED_ENTITY},
        MalformedCase{"bare ampersand", "<a x=\"R&D\"/>", XML_ERROR_INVALID_TOKEN},
        MalformedCase{"invalid UTF-8", "<a>\xff\xfe</a>", XML_ERROR_INVALID_TOKEN},
        MalformedCase{"text only", "hello", XML_ERROR_SYNTAX},
        MalformedCase{"truncated tag", "<a><b", XML_ERROR_UNCLOSED_TOKEN},
        MalformedCase{"embedded zero", std::string("<a>\0</a>", 8), XML_ERROR_INVALID_TOKEN}));

// Lines count from 1 and columns from 0. The third line is "  </c>", and column 4 is the "c" after
// two spaces and "</": the mismatched name, not the start of its tag.
TEST(XmlParserTest, ReportsPositionOfError) {
  RecordingHandler handler;
  XmlParser parser(&handler);
  EXPECT_FALSE(ParseAll(&parser, "<a>\n <b>\n  </c>\n</a>"));
  EXPECT_EQ(handler.error_line, 3u);
  EXPECT_EQ(handler.error_column, 4u);
}

// The document mixes the constructs that a cut can break: entity and character references,
// multi-byte UTF-8, CDATA and both quote styles. The whole parse sets the reference for events and
// tree, and every piece size must reproduce both.
TEST(XmlParserTest, InputSplitAnywhereGivesTheSameCallbacksAndTree) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<r a=\"1 &amp; 2\" b='&lt;&#x4E2D;&gt;'>\xe4\xb8\xad\xe6\x96\x87 entity text"
      "<c><![CDATA[<raw>&]]></c><d x=\"\xc3\xa9\"/>tail</r>\n";
  RecordingHandler whole;
  XmlParser whole_parser(&whole);
  ASSERT_TRUE(ParseAll(&whole_parser, doc));
  std::unique_ptr<XmlElement> whole_tree = XmlElement::ForStr(doc);
  ASSERT_TRUE(whole_tree);
  EXPECT_EQ(whole_tree->Attr("b"), "<\xe4\xb8\xad>");
  // Body text joins the root's own text before and after its children, so "entity text" and "tail"
  // meet, while the text of <c> is left out.
  EXPECT_EQ(whole_tree->BodyText(), "\xe4\xb8\xad\xe6\x96\x87 entity texttail");
  EXPECT_EQ(whole_tree->TextNamed("c"), "<raw>&");

  // Pieces of 1 and 2 bytes cut inside the three-byte characters and inside markup; 64 leaves most
  // tokens whole. The two parsers run side by side, one recording events and one building a tree.
  for (size_t piece : {1u, 2u, 3u, 7u, 64u}) {
    RecordingHandler split;
    XmlParser parser(&split);
    XmlBuilder builder;
    XmlParser tree_parser(&builder);
    for (size_t pos = 0; pos < doc.size(); pos += piece) {
      size_t n = std::min(piece, doc.size() - pos);
      ASSERT_TRUE(parser.Parse(doc.data() + pos, n, false)) << "piece " << piece;
      ASSERT_TRUE(tree_parser.Parse(doc.data() + pos, n, false)) << "piece " << piece;
    }
    // No data piece was marked final, so an empty one ends the document. With length 0, a null
    // pointer and an empty string must both be accepted.
    ASSERT_TRUE(parser.Parse(nullptr, 0, true));
    ASSERT_TRUE(tree_parser.Parse("", 0, true));
    EXPECT_EQ(split.events, whole.events) << "piece " << piece;
    std::unique_ptr<XmlElement> tree = builder.CreateElement();
    ASSERT_TRUE(tree);
    // Trees are compared by their serialized text, which covers names, attributes, text and
    // nesting at once.
    EXPECT_EQ(tree->Str(), whole_tree->Str()) << "piece " << piece;
  }
}

TEST(XmlParserTest, InputAfterTheFinalPieceFails) {
  RecordingHandler handler;
  XmlParser parser(&handler);
  ASSERT_TRUE(ParseAll(&parser, "<a/>"));
  EXPECT_FALSE(ParseAll(&parser, "<b/>"));
}

// Returns depth elements inside one another: Nested(2) is "<n><n></n></n>".
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<n>";
  for (int i = 0; i < depth; ++i) text += "</n>";
  return text;
}

// The limit is inclusive: exactly kDefaultMaxDepth levels pass and one more aborts. Each parse is
// followed by Reset before the next, since a finished or failed parser takes no input.
TEST(XmlParserTest, NestingIsBoundedByMaxDepth) {
  RecordingHandler handler;
  XmlParser parser(&handler);
  EXPECT_TRUE(ParseAll(&parser, Nested(XmlParser::kDefaultMaxDepth)));
  parser.Reset();
  EXPECT_FALSE(ParseAll(&parser, Nested(XmlParser::kDefaultMaxDepth + 1)));
  EXPECT_EQ(parser.ErrorCode(), XML_ERROR_ABORTED);

  // The limit is set before Reset and still holds after the two resets that follow, so Reset does
  // not restore the default.
  parser.SetMaxDepth(3);
  parser.Reset();
  // Five elements but only three levels: closing <b> must give its level back, or the second
  // <b><c/></b> would exceed the limit of 3.
  EXPECT_TRUE(ParseAll(&parser, "<a><b><c/></b><b><c/></b></a>"));
  parser.Reset();
  EXPECT_FALSE(ParseAll(&parser, "<a><b><c><d/></c></b></a>"));

  // Hostile depth fails cleanly instead of exhausting memory or stack.
  EXPECT_EQ(XmlElement::ForStr(Nested(100000)), nullptr);
  // ForStr accepts the deepest nesting the default allows, so the refusal above comes from depth
  // and not from ForStr being stricter.
  EXPECT_NE(XmlElement::ForStr(Nested(XmlParser::kDefaultMaxDepth)), nullptr);
}

struct DeclarationCase {
  const char* declaration;
  XML_Error code;  // XML_ERROR_NONE when accepted
};

void PrintTo(const DeclarationCase& c, std::ostream* os) { *os << qvtest::CaseLabel(c.declaration); }

class XmlDeclarationTest : public ::testing::TestWithParam<DeclarationCase> {};

// RecordingHandler does not override XmlDeclaration, so the rules tested are those of the
// XmlParseHandler base class together with Expat's own.
TEST_P(XmlDeclarationTest, DefaultRulesAcceptOnlyUtf8Version10) {
  const DeclarationCase& c = GetParam();
  RecordingHandler handler;
  XmlParser parser(&handler);
  std::string doc = std::string(c.declaration) + "<a/>";
  // One comparison serves both outcomes: the parse must succeed exactly when the expected code is
  // XML_ERROR_NONE.
  EXPECT_EQ(ParseAll(&parser, doc), c.code == XML_ERROR_NONE) << c.declaration;
  EXPECT_EQ(parser.ErrorCode(), c.code) << c.declaration;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlDeclarationTest,
    ::testing::Values(DeclarationCase{"", XML_ERROR_NONE},
                      DeclarationCase{"<?xml version=\"1.0\"?>", XML_ERROR_NONE},
                      DeclarationCase{"<?xml version='1.0' encoding='UTF-8'?>", XML_ERROR_NONE},
                      DeclarationCase{"<?xml version=\"1.0\" encoding=\"utf-8\"?>", XML_ERROR_NONE},
                      DeclarationCase{"<?xml version=\"1.0\" standalone=\"yes\"?>", XML_ERROR_NONE},
                      DeclarationCase{"\xef\xbb\xbf<?xml version=\"1.0\"?>", XML_ERROR_NONE},
                      DeclarationCase{"<?xml version=\"1.1\"?>", XML_ERROR_SYNTAX},
                      DeclarationCase{"<?xml version=\"1.0\" standalone=\"no\"?>", XML_ERROR_SYNTAX},
                      DeclarationCase{"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                      XML_ERROR_INCORRECT_ENCODING},
                      DeclarationCase{"<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
                                      XML_ERROR_INCORRECT_ENCODING},
                      // Expat's own rules: the declaration must come first.
                      DeclarationCase{" <?xml version=\"1.0\"?>", XML_ERROR_MISPLACED_XML_PI}));

// The version, encoding and standalone rules live in the virtual XmlDeclaration, not in the
// parser. An override that raises nothing lets standalone="no" through, which the default refuses
// with XML_ERROR_SYNTAX.
TEST(XmlParserTest, HandlerMayAcceptEveryDeclaration) {
  class Lenient : public RecordingHandler {
    void XmlDeclaration(XmlParseContext*, const char*, const char*, int) override {}
  } handler;
  XmlParser parser(&handler);
  EXPECT_TRUE(ParseAll(&parser, "<?xml version=\"1.0\" standalone=\"no\"?><a/>"));
}

// Nothing the system reads has a document type declaration: one stops the parse
// where it starts, before any entity is declared, so nothing is expanded or
// loaded, whatever the declarations would have cost.
TEST(XmlParserTest, DocumentTypeDeclarationsAreRefusedWhereTheyStart) {
  // "Billion laughs": ten levels of ten references, 10^10 copies of "lol".
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  // Each pass defines an entity as ten references to the previous one: l1 stands for 10 copies of
  // "lol", l2 for 100, and l9 for 10^9 if it were ever expanded.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&l9;</r>";
  const std::string docs[] = {
      laughs,
      "<!DOCTYPE r [<!ENTITY e \"entity text\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><r>a&ext;b</r>",
      "<!DOCTYPE r [<!ENTITY % pe SYSTEM \"file:///etc/hostname\"> %pe;]><r/>",
      "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/r.dtd\"><r/>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r><r/>",
  };
  for (const std::string& doc : docs) {
    // Only the first 60 characters go into failure messages, as the first document is long.
    SCOPED_TRACE(doc.substr(0, 60));
    // Fed whole and then byte by byte, so the refusal cannot depend on the declaration arriving in
    // one buffer.
    for (size_t piece : {doc.size(), size_t{1}}) {
      RecordingHandler handler;
      XmlParser parser(&handler);
      bool ok = true;
      // Stops at the first refused piece, leaving the error position and events as that piece left
      // them.
      for (size_t pos = 0; ok && pos < doc.size(); pos += piece) {
        ok = parser.Parse(doc.data() + pos, std::min(piece, doc.size() - pos), false);
      }
      if (ok) ok = parser.Parse(nullptr, 0, true);
      EXPECT_FALSE(ok);
      EXPECT_EQ(parser.ErrorCode(), XML_ERROR_ABORTED);
      // Stopped before the declaration's subset or end: no element was reached.
      ASSERT_FALSE(handler.events.empty());
      EXPECT_EQ(handler.events.back(), "error " + std::to_string(XML_ERROR_ABORTED));
      // The error is the sole event, so not even the start of <r> was delivered.
      EXPECT_EQ(handler.events.size(), 1u);
      const size_t doctype = doc.find("<!DOCTYPE");
      const size_t line_start = doc.rfind('\n', doctype);
      // Turns an offset in the document into a column on the line of the DOCTYPE. In the last
      // document the newline is at offset 21, so the base is 22.
      const size_t column_base = line_start == std::string::npos ? 0 : line_start + 1;
      EXPECT_EQ(handler.error_line, line_start == std::string::npos ? 1u : 2u);
      // The error may lie no further than just past the first "[" or ">". In the last document
      // that ">" is at offset 33, so the column is at most 33 + 1 - 22 = 12.
      EXPECT_LE(handler.error_column, doc.find_first_of("[>", doctype) + 1 - column_base);
    }
  }
  EXPECT_EQ(XmlElement::ForStr(docs[1]), nullptr);
}

// Namespace declarations on an element must already apply in its own StartElement and still apply
// in its EndElement. Names are recorded merged, as namespace, colon and local name, with "@" for
// attributes and "/" for ends.
TEST(XmlParserTest, ResolvesNamespacesIncludingInEndElement) {
  class Resolver : public XmlParseHandler {
   public:
    void StartElement(XmlParseContext* context, const char* name, const char** atts) override {
      names.push_back(context->ResolveQName(name, false).Merged());
      for (const char** a = atts; *a; a += 2) {
        // The true flag marks an attribute name. Unprefixed attributes do not take the default
        // namespace, so y stays "@y" although urn:a is in force.
        names.push_back("@" + context->ResolveQName(a[0], true).Merged());
      }
    }
    void EndElement(XmlParseContext* context, const char* name) override {
      names.push_back("/" + context->ResolveQName(name, false).Merged());
    }
    void CharacterData(XmlParseContext*, const char*, int) override {}
    void Error(XmlParseContext*, XML_Error) override {}
    std::vector<std::string> names;
  } handler;
  XmlParser parser(&handler);
  ASSERT_TRUE(ParseAll(&parser,
                       "<a xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:b p:x=\"1\" y=\"2\"/>"
                       "<c xmlns=\"\"><q:d/></c></a>"));
  // xmlns="" on <c> cancels urn:a, giving plain "c" at the start and "/c" at the end. The
  // undeclared prefix in q:d is kept as written and is not an error, and the outer default is back
  // for "/urn:a:a".
  const std::vector<std::string> want = {"urn:a:a",
                                         "@xmlns",
                                         "@http://www.w3.org/2000/xmlns/:p",
                                         "urn:p:b",
                                         "@urn:p:x",
                                         "@y",
                                         "/urn:p:b",
                                         "c",
                                         "@xmlns",
                                         "q:d",
                                         "/q:d",
                                         "/c",
                                         "/urn:a:a"};
  EXPECT_EQ(handler.names, want);
}

// BuiltElement only looks at the finished root, whereas CreateElement transfers ownership to the
// caller, so a second call returns null.
TEST(XmlBuilderTest, BuildsOnlyCompleteDocuments) {
  XmlBuilder builder;
  XmlParser parser(&builder);
  ASSERT_TRUE(parser.Parse("<a><b/>", 7, false));
  EXPECT_EQ(builder.BuiltElement(), nullptr);  // root still open
  ASSERT_TRUE(parser.Parse("</a>", 4, true));
  ASSERT_NE(builder.BuiltElement(), nullptr);
  std::unique_ptr<XmlElement> root = builder.CreateElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Str(), "<a><b/></a>");
  EXPECT_EQ(builder.CreateElement(), nullptr);  // handed over once

  // Builder and parser hold separate state, so both are reset before the pair is used again.
  builder.Reset();
  parser.Reset();
  EXPECT_FALSE(parser.Parse("<a></b>", 7, true));
  // The mismatched end tag stops the parse before the root closes, so there is no element to hand
  // over.
  EXPECT_EQ(builder.CreateElement(), nullptr);
}

}  // namespace
}  // namespace buzz
