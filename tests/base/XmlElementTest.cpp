/*
 * Covers building, editing, printing, parsing and copying an XML element tree. Elements hold
 * attributes in insertion order and children that are either text or elements; Str prints the tree
 * and ForStr parses it back, returning null on malformed text. A parent owns the children added to
 * it, so tests hand over raw pointers from new and may use them for as long as the tree holds
 * them. Many checks compare printouts, which makes order, escaping and namespace declarations part
 * of the contract.
 */
#include "base/XmlElement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/XmlText.h"

namespace buzz {
namespace {

// A null type leaves out both Type and Value. The caller gets ownership and passes it on through
// AddElement.
XmlElement* Argument(const char* name, const char* type, const char* value) {
  auto* arg = new XmlElement("Argument");
  arg->SetAttr("Name", name);
  if (type) {
    arg->SetAttr("Type", type);
    arg->SetAttr("Value", value);
  }
  return arg;
}

TEST(XmlElementTest, PrintsCommandMessageOnOneLineInInsertionOrder) {
  XmlElement root("QVMsg");
  root.SetAttr("version", "1.0");
  auto* command = new XmlElement("Command");
  command->SetAttr("Name", "Example");
  command->SetAttr("Return", "true");
  root.AddElement(command);
  // command already belongs to root, but stays editable through the raw pointer.
  command->AddElement(Argument("Count", "OT_U32", "4294967295"));
  command->AddElement(Argument("Handle", nullptr, nullptr));
  command->AddElement(Argument("Text", "OT_STR", "R&D"));
  EXPECT_EQ(root.Str(),
            "<QVMsg version=\"1.0\"><Command Name=\"Example\" Return=\"true\">"
            "<Argument Name=\"Count\" Type=\"OT_U32\" Value=\"4294967295\"/>"
            "<Argument Name=\"Handle\"/>"
            "<Argument Name=\"Text\" Type=\"OT_STR\" Value=\"R&amp;D\"/>"
            "</Command></QVMsg>");
  EXPECT_EQ(XmlElement("Empty").Str(), "<Empty/>");
}

TEST(XmlElementTest, EscapesExactlyTheDocumentedCharacters) {
  XmlElement e("e");
  // In an attribute the double quote is escaped, while in text it is not. The single quote, tab,
  // line break and UTF-8 bytes pass through unchanged.
  e.SetAttr("v", "<a href=\"x\">&'\t\n\xc3\xa9");
  e.AddText("a<b>&\"c'");
  EXPECT_EQ(e.Str(),
            "<e v=\"&lt;a href=&quot;x&quot;&gt;&amp;'\t\n\xc3\xa9\">a&lt;b&gt;&amp;\"c'</e>");
}

class XmlRoundTripTest : public ::testing::TestWithParam<std::string> {};

// Test names may hold only letters, digits and underscores, so the index is used instead of the
// value.
std::string RoundTripName(const ::testing::TestParamInfo<std::string>& info) {
  return "value" + std::to_string(info.index);
}

TEST_P(XmlRoundTripTest, ParsedPrintoutEqualsOriginal) {
  XmlElement root("Root");
  root.SetAttr("Value", GetParam());
  auto* child = new XmlElement("Child");
  child->AddText(GetParam());
  root.AddElement(child);
  std::unique_ptr<XmlElement> back = XmlElement::ForStr(root.Str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Attr("Value"), GetParam());
  EXPECT_EQ(back->TextNamed("Child"), GetParam());
  EXPECT_EQ(back->Str(), root.Str());
}

// Tabs and line breaks are left out: they pass unescaped, and a parser normalises
// them to blanks inside attribute values.
INSTANTIATE_TEST_SUITE_P(Values, XmlRoundTripTest,
                         ::testing::Values("", "plain", "R&D", "a<b>c", "\"quoted\" 'single'",
                                           "&amp; already escaped", "]]>",
                                           "\xe4\xb8\xad\xe6\x96\x87 \xc3\xa9"),
                         RoundTripName);

TEST(XmlElementTest, AttributesKeepInsertionOrderAndReplaceInPlace) {
  XmlElement e("e");
  e.SetAttr("b", "1");
  e.SetAttr("a", "2");
  e.SetAttr("c", "3");
  // Setting an existing name changes the value but keeps its first place.
  e.SetAttr("b", "changed");
  EXPECT_EQ(e.Str(), "<e b=\"changed\" a=\"2\" c=\"3\"/>");
  EXPECT_TRUE(e.HasAttr("a"));
  e.ClearAttr("a");
  EXPECT_FALSE(e.HasAttr("a"));
  // A missing attribute reads as an empty string, the same as one set to empty; HasAttr tells them
  // apart.
  EXPECT_EQ(e.Attr("a"), "");
  EXPECT_FALSE(e.HasAttr("B"));  // names are case-sensitive
  EXPECT_EQ(e.Str(), "<e b=\"changed\" c=\"3\"/>");
  e.SetAttr("empty", "");
  EXPECT_TRUE(e.HasAttr("empty"));
  EXPECT_EQ(e.Str(), "<e b=\"changed\" c=\"3\" empty=\"\"/>");
}

TEST(XmlElementTest, NavigatesChildrenElementsAndNamedElements) {
  std::unique_ptr<XmlElement> root =
      XmlElement::ForStr("<r>one<a n=\"1\"/>two<b/><a n=\"2\">inner</a>three</r>");
  ASSERT_TRUE(root);
  // Text runs of the element itself are joined across the elements between them; the word inner,
  // which belongs to a child, is left out.
  EXPECT_EQ(root->BodyText(), "onetwothree");

  const XmlChild* c = root->FirstChild();
  ASSERT_TRUE(c && c->IsText());
  EXPECT_EQ(c->AsText()->Text(), "one");
  EXPECT_EQ(c->AsElement(), nullptr);
  c = c->NextChild();
  ASSERT_TRUE(c && c->AsElement());
  EXPECT_EQ(c->AsElement()->Name(), QName("a"));
  EXPECT_EQ(c->Parent(), root.get());

  const XmlElement* e = root->FirstElement();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Attr("n"), "1");
  // Skips the text run between the two elements and lands on b.
  e = e->NextElement();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Name().LocalPart(), "b");

  const XmlElement* a = root->FirstNamed("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Attr("n"), "1");
  a = a->NextNamed("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Attr("n"), "2");
  EXPECT_EQ(a->BodyText(), "inner");
  EXPECT_EQ(a->NextNamed("a"), nullptr);
  EXPECT_EQ(root->FirstNamed("missing"), nullptr);
  // TextNamed looks at the first a, which is empty, and does not go on to the second.
  EXPECT_EQ(root->TextNamed("a"), "");
  EXPECT_EQ(root->LastChild()->AsText()->Text(), "three");
}

TEST(XmlElementTest, EditsChildList) {
  XmlElement root("r");
  root.AddText("x");
  root.AddText("y");  // joins the last text run
  ASSERT_EQ(root.FirstChild(), root.LastChild());
  auto* b = new XmlElement("b");
  root.AddElement(b);
  // A null predecessor means insert at the front.
  root.InsertChildAfter(nullptr, new XmlElement("first"));
  root.InsertChildAfter(b, new XmlElement("last"));
  EXPECT_EQ(root.Str(), "<r><first/>xy<b/><last/></r>");

  // ReleaseChild unlinks b and hands its ownership to the caller; b is now freed with released,
  // not with root.
  std::unique_ptr<XmlChild> released = root.ReleaseChild(b);
  EXPECT_EQ(released->Parent(), nullptr);
  EXPECT_EQ(root.Str(), "<r><first/>xy<last/></r>");
  root.RemoveChildAfter(root.FirstChild());  // the text run
  EXPECT_EQ(root.Str(), "<r><first/><last/></r>");
  // Removing the last child must also move the tail back, or the AddText below would append after
  // a deleted node.
  root.RemoveChildAfter(root.FirstChild());  // the last child
  EXPECT_EQ(root.LastChild(), root.FirstChild());
  root.AddText("after");
  EXPECT_EQ(root.Str(), "<r><first/>after</r>");
  root.SetBodyText("only");
  EXPECT_EQ(root.Str(), "<r>only</r>");
  root.ClearChildren();
  EXPECT_FALSE(root.HasChildren());
  EXPECT_EQ(root.Str(), "<r/>");
}

TEST(XmlElementTest, CopyIsDeepAndIndependent) {
  std::unique_ptr<XmlElement> original =
      XmlElement::ForStr("<r a=\"1\"><c x=\"y\">t<d/></c>tail</r>");
  ASSERT_TRUE(original);
  const std::string printed = original->Str();
  XmlElement copy(*original);
  EXPECT_EQ(copy.Str(), printed);
  EXPECT_EQ(copy.Parent(), nullptr);
  copy.SetAttr("a", "2");
  copy.FirstNamed("c")->SetAttr("x", "z");
  // The last child of c is the element d, so this starts a new text run instead of joining the t.
  copy.FirstNamed("c")->AddText("more");
  original.reset();  // the copy shares nothing with the original
  EXPECT_EQ(copy.Str(), "<r a=\"2\"><c x=\"z\">t<d/>more</c>tail</r>");
}

TEST(XmlElementTest, NamespacedNamesPrintWithDeclarationsAndParseBack) {
  XmlElement root(QName("urn:a", "root"));
  auto* same = new XmlElement(QName("urn:a", "same"));
  same->SetAttr(QName("urn:p", "x"), "1");
  same->SetAttr(QName(kNamespaceXml, "lang"), "en");
  root.AddElement(same);
  root.AddElement(new XmlElement("plain"));
  // The element same inherits the default namespace from root. An attribute without a prefix is in
  // no namespace, so x needs the generated prefix ns1, while xml is predefined. The element plain
  // has no namespace and must cancel the inherited default with an empty xmlns.
  EXPECT_EQ(root.Str(),
            "<root xmlns=\"urn:a\"><same xmlns:ns1=\"urn:p\" ns1:x=\"1\" xml:lang=\"en\"/>"
            "<plain xmlns=\"\"/></root>");
  std::unique_ptr<XmlElement> back = XmlElement::ForStr(root.Str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Name(), QName("urn:a", "root"));
  const XmlElement* s = back->FirstNamed(QName("urn:a", "same"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Attr(QName("urn:p", "x")), "1");
  EXPECT_EQ(s->Attr(QName(kNamespaceXml, "lang")), "en");
  EXPECT_TRUE(back->FirstNamed("plain"));
  EXPECT_EQ(back->Str(), root.Str());
  EXPECT_EQ(QName("urn:a", "root").Merged(), "urn:a:root");
  EXPECT_EQ(QName("root").Merged(), "root");
}

TEST(XmlElementTest, VeryDeepTreeCopiesAndDestroysWithoutRecursion) {
  auto root = std::make_unique<XmlElement>("d");
  XmlElement* leaf = root.get();
  // At 200000 levels, one stack frame or more per level could overflow the stack, so copying and
  // destruction have to walk the tree in a loop.
  for (int i = 0; i < 200000; ++i) {
    auto* child = new XmlElement("d");
    leaf->AddElement(child);
    leaf = child;
  }
  leaf->AddText("bottom");
  XmlElement copy(*root);
  root.reset();
  const XmlElement* e = &copy;
  int depth = 0;
  while (e->FirstElement()) {
    e = e->FirstElement();
    ++depth;
  }
  EXPECT_EQ(depth, 200000);
  EXPECT_EQ(e->BodyText(), "bottom");
}

TEST(XmlElementTest, ForStrRejectsMalformedText) {
  // An empty string, an unclosed tag and a second root are refused; a declaration and line breaks
  // around the root are accepted.
  EXPECT_EQ(XmlElement::ForStr(""), nullptr);
  EXPECT_EQ(XmlElement::ForStr("<a>"), nullptr);
  EXPECT_EQ(XmlElement::ForStr("<a/><b/>"), nullptr);
  EXPECT_NE(XmlElement::ForStr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n"), nullptr);
}

}  // namespace
}  // namespace buzz
