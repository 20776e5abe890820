/*
 * Turns an invoice into the one text its hash is taken over, then hashes it. The bytes are
 * normalised, libxml2's reader builds a small tree, the excluded elements are cut from it, and a
 * recursive writer puts out the rest with a stack of namespace bindings. When no tree can be
 * built, patterns cut elements from the normalised text instead. A change to the output bytes
 * changes the hash, so order, escaping and white space all matter here.
 */
#include "einvoice/zatca_c14n.hpp"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "core/text.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice {

namespace {

enum class NodeType { Element, Text };

// Names point into the reader's dictionary, which lives as long as the
// tree; values and texts are copies.
struct XmlAttr {
  // kind 0: the default namespace declaration, 1: a prefixed one (local is
  // the prefix), 2: an ordinary attribute.
  int kind = 2;
  std::string_view nsURI;
  std::string_view local;
  std::string value;
};

struct XmlNode {
  NodeType type = NodeType::Element;
  std::string_view nsURI;
  std::string_view local;
  std::vector<XmlAttr> attrs;
  std::string text;
  std::vector<XmlNode> children;
};

std::string str(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }
// Copies nothing, so it suits names, which the reader keeps in its dictionary; attribute values
// and texts last only until the reader moves on and go through str.
std::string_view view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// A name whose prefix has no declaration arrives unresolved as "p:local";
// the prefix then stands for its namespace name.
void splitUnresolved(std::string_view& nsURI, std::string_view& local) {
  // A resolved name is left alone. With no declaration for cbc, "cbc:ID" becomes namespace "cbc"
  // and local name "ID".
  if (!nsURI.empty()) return;
  auto colon = local.find(':');
  if (colon == std::string_view::npos) return;
  nsURI = local.substr(0, colon);
  local.remove_prefix(colon + 1);
}

struct ReadState {
  bool fatal = false;
};

void onXmlError(void* arg, xmlErrorPtr err) {
  // Namespace complaints (an undeclared prefix) are not fatal here; the rest
  // of libxml2's errors make the document unreadable.
  if (err && err->domain != XML_FROM_NAMESPACE && err->level >= XML_ERR_ERROR)
    static_cast<ReadState*>(arg)->fatal = true;
}

void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct ReaderFree {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderFree>;

// Reads the document into a tree; nothing when the reader refuses it or it
// holds no element. Nothing outside the bytes is ever fetched: no network,
// no DTD loading, no entity substitution. The tree's names live in reader.
std::optional<XmlNode> parseXMLDOM(std::string_view text, Reader& reader) {
  // The reader takes its length as an int; a longer document counts as refused and is hashed in
  // the fallback form.
  if (text.size() > size_t(std::numeric_limits<int>::max())) return std::nullopt;
  initLibxml();
  reader.reset(xmlReaderForMemory(text.data(), int(text.size()), nullptr, "UTF-8", XML_PARSE_NONET));
  xmlTextReaderPtr r = reader.get();
  if (!r) return std::nullopt;
  ReadState state;
  xmlTextReaderSetStructuredErrorHandler(r, onXmlError, &state);
  std::optional<XmlNode> root;
  std::vector<XmlNode*> stack;
  int ret = 0;
  bool bad = false;
  while ((ret = xmlTextReaderRead(r)) == 1) {
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT: {
        XmlNode n;
        n.local = view(xmlTextReaderConstLocalName(r));
        n.nsURI = view(xmlTextReaderConstNamespaceUri(r));
        splitUnresolved(n.nsURI, n.local);
        // Asked before the attribute walk, since the reader answers for its current node. An empty
        // element raises no end event and so must not go on the stack.
        bool empty = xmlTextReaderIsEmptyElement(r) == 1;
        while (xmlTextReaderMoveToNextAttribute(r) == 1) {
          XmlAttr a;
          a.value = str(xmlTextReaderConstValue(r));
          if (xmlTextReaderIsNamespaceDecl(r) == 1) {
            std::string_view name = view(xmlTextReaderConstName(r));
            if (name == "xmlns") {
              a.kind = 0;
              a.local = "xmlns";
            } else {
              a.kind = 1;
              a.local = name.substr(name.find(':') + 1);
            }
          } else {
            a.local = view(xmlTextReaderConstLocalName(r));
            a.nsURI = view(xmlTextReaderConstNamespaceUri(r));
            splitUnresolved(a.nsURI, a.local);
          }
          n.attrs.push_back(std::move(a));
        }
        xmlTextReaderMoveToElement(r);
        XmlNode* placed = nullptr;
        if (stack.empty()) {
          if (root) {
            bad = true;
            break;
          }
          root = std::move(n);
          placed = &*root;
        } else {
          // Growing this vector may move earlier siblings, but those are closed and off the stack.
          // Stack entries are the open ancestors, whose own parents gain no child while they are
          // open, so their addresses hold.
          stack.back()->children.push_back(std::move(n));
          placed = &stack.back()->children.back();
        }
        if (!empty) stack.push_back(placed);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        if (!stack.empty()) stack.pop_back();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        // CDATA becomes ordinary text and is later written escaped. White space between elements
        // is kept because it is part of the hashed text; text outside the root has no parent and
        // is dropped.
        if (!stack.empty()) {
          XmlNode t;
          t.type = NodeType::Text;
          t.text = str(xmlTextReaderConstValue(r));
          stack.back()->children.push_back(std::move(t));
        }
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        // Only an entity declared in the document itself gets here; we do
        // not expand it, so the document is not read.
        bad = true;
        break;
      default:
        // Comments write nothing; processing instructions and declarations
        // are dropped.
        break;
    }
    if (bad) break;
  }
  if (ret < 0 || bad || state.fatal || !root) return std::nullopt;
  return root;
}

// An element named Signature goes unless its namespace contains xmldsig. A document reference goes
// when the direct text of one of its ID children, trimmed, is QR; other references stay.
bool isZatcaExcludedElement(const XmlNode& n) {
  if (n.type != NodeType::Element) return false;
  if (n.local == "UBLExtensions") return true;
  if (n.local == "Signature") return n.nsURI.find("xmldsig") == std::string_view::npos;
  if (n.local == "AdditionalDocumentReference") {
    for (const auto& c : n.children) {
      if (c.type != NodeType::Element || c.local != "ID") continue;
      std::string s;
      for (const auto& t : c.children) {
        if (t.type == NodeType::Text) s += t.text;
      }
      if (core::trim_space(s) == "QR") return true;
    }
  }
  return false;
}

void removeZatcaHashExclusions(XmlNode& n) {
  // Whole subtrees go first, so the recursion visits only what stays. The root itself is never
  // tested, and white space around a removed element remains.
  std::erase_if(n.children, [](const XmlNode& c) { return isZatcaExcludedElement(c); });
  for (auto& c : n.children) {
    if (c.type == NodeType::Element) removeZatcaHashExclusions(c);
  }
}

// Appends s with the characters of specials replaced by their escapes, in
// one left-to-right pass.
template <typename Escape>
void appendEscaped(std::string& out, std::string_view s, const char* specials, Escape escape) {
  size_t i = 0;
  while (i < s.size()) {
    size_t at = s.find_first_of(specials, i);
    if (at == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, at - i));
    out += escape(s[at]);
    i = at + 1;
  }
}

void escapeC14NText(std::string& out, std::string_view s) {
  appendEscaped(out, s, "&<>\r", [](char c) -> std::string_view {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '>':
        return "&gt;";
      default:
        return "&#xD;";
    }
  });
}

void escapeC14NAttr(std::string& out, std::string_view s) {
  // The parser turns literal tabs and line ends in a value into spaces, so those met here came
  // from character references and are written back as such.
  appendEscaped(out, s, "&<\"\t\n\r", [](char c) -> std::string_view {
    switch (c) {
      case '&':
        return "&amp;";
      case '<':
        return "&lt;";
      case '"':
        return "&quot;";
      case '\t':
        return "&#x9;";
      case '\n':
        return "&#xA;";
      default:
        return "&#xD;";
    }
  });
}

// Prefix bindings in the order they were made; a later binding of a prefix
// hides the earlier one. The empty prefix is the default namespace.
using Scope = std::vector<std::pair<std::string_view, std::string_view>>;

// Chooses the prefix from the bindings in scope, not from the source text. The default namespace
// wins when it is nsURI, giving a bare name; otherwise the first visible prefix in byte order is
// taken, so with a and b bound to one URI the result is a:local. With no binding for nsURI the
// local name stands alone.
void writeQName(std::string& out, const Scope& scope, std::string_view nsURI, std::string_view local) {
  if (!nsURI.empty()) {
    const std::string_view* def = nullptr;
    const std::string_view* best = nullptr;
    for (size_t i = scope.size(); i-- > 0;) {
      const auto& [prefix, uri] = scope[i];
      bool hidden = false;
      // A prefix bound again further in hides its outer binding even when the URIs differ, so the
      // outer one must not be offered.
      for (size_t j = i + 1; j < scope.size() && !hidden; ++j) hidden = scope[j].first == prefix;
      if (hidden) continue;
      if (prefix.empty()) {
        def = &uri;
      } else if (uri == nsURI && (!best || prefix < *best)) {
        best = &prefix;
      }
    }
    if (!(def && *def == nsURI) && best) {
      out += *best;
      out += ':';
    }
  }
  out += local;
}

void writeC14N(std::string& out, const XmlNode& n, Scope& scope) {
  if (n.type == NodeType::Text) {
    escapeC14NText(out, n.text);
    return;
  }
  size_t mark = scope.size();
  // Declarations enter the scope before the name is written, since an element may use a prefix it
  // declares itself. The scope holds views into the tree's values, so the tree must not change
  // during the writing.
  for (const auto& a : n.attrs) {
    if (a.kind == 0) scope.emplace_back("", a.value);
    if (a.kind == 1) scope.emplace_back(a.local, a.value);
  }
  out += '<';
  writeQName(out, scope, n.nsURI, n.local);
  std::vector<const XmlAttr*> attrs;
  attrs.reserve(n.attrs.size());
  for (const auto& a : n.attrs) attrs.push_back(&a);
  // The default declaration comes first, then prefixed ones by prefix, then attributes by
  // namespace URI and local name. Attributes without a namespace have an empty URI and so lead
  // their group.
  std::stable_sort(attrs.begin(), attrs.end(), [](const XmlAttr* a, const XmlAttr* b) {
    if (a->kind != b->kind) return a->kind < b->kind;
    if (a->kind == 1) return a->local < b->local;
    if (a->kind == 2) return std::tie(a->nsURI, a->local) < std::tie(b->nsURI, b->local);
    return false;
  });
  for (const auto* a : attrs) {
    out += ' ';
    if (a->kind == 0) {
      out += "xmlns";
    } else if (a->kind == 1) {
      out += "xmlns:";
      out += a->local;
    } else {
      writeQName(out, scope, a->nsURI, a->local);
    }
    out += "=\"";
    escapeC14NAttr(out, a->value);
    out += '"';
  }
  out += '>';
  for (const auto& c : n.children) writeC14N(out, c, scope);
  out += "</";
  // Written before the scope shrinks, so the end tag gets the same prefix as the start tag;
  // cutting back to mark then hides this element's bindings from its siblings.
  writeQName(out, scope, n.nsURI, n.local);
  out += '>';
  scope.resize(mark);
}

// Compiled once, on first use. The patterns go by the literal prefixes ext, cac and cbc, and the
// shortest match stops at the first matching end tag, so content between two such elements
// survives.
const RE2& elementPattern(int which) {
  static const RE2 extensions("(?s)<" + RE2::QuoteMeta("ext:UBLExtensions") + R"(\b[^>]*>.*?</)" +
                              RE2::QuoteMeta("ext:UBLExtensions") + ">");
  static const RE2 signature("(?s)<" + RE2::QuoteMeta("cac:Signature") + R"(\b[^>]*>.*?</)" +
                             RE2::QuoteMeta("cac:Signature") + ">");
  static const RE2 qr(
      R"((?s)<cac:AdditionalDocumentReference>\s*<cbc:ID>QR</cbc:ID>.*?</cac:AdditionalDocumentReference>)");
  return which == 0 ? extensions : which == 1 ? signature : qr;
}

// The form a document the reader refuses is hashed in.
std::string zatcaFallbackText(std::string text) {
  for (int i = 0; i < 3; ++i) RE2::GlobalReplace(&text, elementPattern(i), "");
  return text;
}

}  // namespace

std::string CanonicalizeZatcaInvoiceForHash(std::string_view doc) {
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") doc.remove_prefix(3);
  std::string text;
  text.reserve(doc.size());
  for (size_t i = 0; i < doc.size();) {
    size_t cr = doc.find('\r', i);
    if (cr == std::string_view::npos) {
      text.append(doc.substr(i));
      break;
    }
    text.append(doc.substr(i, cr - i));
    text.push_back('\n');
    // A CR LF pair counts as one line end and a lone CR as another: "a\r\nb\rc" becomes "a\nb\nc".
    i = cr + (cr + 1 < doc.size() && doc[cr + 1] == '\n' ? 2 : 1);
  }
  if (core::text::trim_ascii(text).starts_with("<?xml")) {
    if (auto end = text.find("?>"); end != std::string::npos) text.erase(0, end + 2);
  }
  // Declared before root so that it is destroyed after it: the tree's names point into the
  // reader's dictionary.
  Reader reader;
  auto root = parseXMLDOM(text, reader);
  if (!root) return zatcaFallbackText(std::move(text));
  removeZatcaHashExclusions(*root);
  std::string out;
  out.reserve(text.size());
  Scope scope;
  writeC14N(out, *root, scope);
  return out;
}

std::string computeZatcaInvoiceHash(std::string_view doc) {
  // Encodes the 32 raw digest bytes, not their hex digits: 44 characters, where base64HexSHA256
  // gives 88.
  auto digest = security::sha256(CanonicalizeZatcaInvoiceForHash(doc));
  return security::base64_encode(digest);
}

}  // namespace qorvan::einvoice
