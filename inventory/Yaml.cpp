/*
 * Turns YAML text into a tree of linked nodes and answers lookups on it. parse drives yaml-cpp,
 * whose events reach Builder one at a time; Builder keeps a stack of the collections still open
 * and hangs each node on its parent once that node is finished. The limits are checked while
 * building, so a tree that breaks one is never handed back. Merge keys stay in the tree as plain
 * entries and are resolved only when entriesOf or find reads a mapping.
 */
#include "inventory/Yaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <cstdint>
#include <map>
#include <sstream>

namespace yamltree {

// Rebuilds the merged entry list on each call, so a caller after many keys of one mapping does
// less work by calling entriesOf once. Null can also mean a key that was closed without a value.
const Node* Node::find(const std::string& key) const {
    for (const auto& [k, v] : entriesOf(*this))
        if (k->kind == Scalar && k->text == key) return v;
    return nullptr;
}

namespace {

struct Failure {
    int line;
    std::string message;
};

class Builder : public YAML::EventHandler {
public:
    explicit Builder(Document& doc) : doc_(doc) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override { done_ = true; }

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        Node& n = make(Node::Null, mark, anchor);
        add(n);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto it = anchors_.find(anchor);
        if (it == anchors_.end()) throw Failure{mark.line + 1, "an alias of an unknown anchor"};
        // make records an anchor before its node is closed, so an alias can name a collection
        // still being filled. Refusing that keeps the tree free of cycles, so the recursion in
        // entriesOf comes to an end.
        for (const Frame& f : open_)
            if (f.node == it->second) throw Failure{mark.line + 1, "an alias inside the node it names"};
        add(*it->second, mark.line + 1);
    }

    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        Node& n = make(Node::Scalar, mark, anchor);
        n.text = value;
        add(n);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(make(Node::Seq, mark, anchor), mark);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(make(Node::Map, mark, anchor), mark);
    }
    void OnMapEnd() override { close(); }

    bool done() const { return done_; }

private:
    struct Frame {
        Node* node = nullptr;
        const Node* key = nullptr;          // a mapping's key waiting for its value
        std::map<std::string, int> keys;    // a mapping's scalar keys so far, with their lines
    };

    Node& make(Node::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
        // A deque keeps references to its elements valid when it grows at the end, which the
        // pointers in frames, entries and anchors_ rely on.
        doc_.nodes.emplace_back();
        Node& n = doc_.nodes.back();
        n.kind = kind;
        n.line = mark.line + 1;
        if (anchor != YAML::NullAnchor) anchors_[anchor] = &n;
        return n;
    }

    void open(Node& n, const YAML::Mark& mark) {
        if (static_cast<int>(open_.size()) >= kMaxDepth)
            throw Failure{mark.line + 1, "nested more than " + std::to_string(kMaxDepth) + " levels deep"};
        Frame f;
        f.node = &n;
        open_.push_back(std::move(f));
    }

    // The node joins its parent only here, after its own frame is popped, so add finds the parent
    // on top and sees the node's final count.
    void close() {
        Node* n = open_.back().node;
        if (n->kind == Node::Map && open_.back().key != nullptr) n->entries.emplace_back(open_.back().key, nullptr);
        open_.pop_back();
        add(*n);
    }

    // Places a finished node (or an alias of one, at `line`) in its parent.
    void add(const Node& n, int line = 0) {
        if (open_.empty()) {
            if (doc_.root == nullptr) doc_.root = &n;
            return;
        }
        Frame& parent = open_.back();
        Node& p = *parent.node;
        // Keys count as well as values. An unsigned sum that wrapped would come out smaller than
        // before, and is replaced by a count just over the bound. A sequence of ten aliases to a
        // node counting 100 ends at 1 + 10 * 100 = 1001, though it holds ten pointers.
        p.expanded = p.expanded + n.expanded < p.expanded ? kMaxExpandedNodes + 1 : p.expanded + n.expanded;
        if (p.expanded > kMaxExpandedNodes)
            throw Failure{line > 0 ? line : n.line, "aliases expand to more than " +
                                                        std::to_string(kMaxExpandedNodes) + " nodes"};
        if (p.kind == Node::Seq) {
            p.items.push_back(&n);
        } else if (parent.key == nullptr) {
            // Nodes of a mapping arrive in turn as key and value; with none waiting, this one is
            // the key. Only scalar keys are compared for duplicates.
            parent.key = &n;
            if (n.kind == Node::Scalar) {
                auto [at, added] = parent.keys.emplace(n.text, line > 0 ? line : n.line);
                if (!added)
                    throw Failure{line > 0 ? line : n.line, "'" + n.text + "' is given twice in one mapping (first at line " +
                                                                std::to_string(at->second) + ")"};
            }
        } else {
            p.entries.emplace_back(parent.key, &n);
            parent.key = nullptr;
        }
    }

    Document& doc_;
    std::vector<Frame> open_;
    std::map<YAML::anchor_t, const Node*> anchors_;
    bool done_ = false;
};

}  // namespace

bool parse(const std::string& text, Document& doc, int& line, std::string& error) {
    // Frees an earlier tree, so pointers into it end here. A text with no document still returns
    // true, with a null root.
    doc = Document{};
    std::istringstream in(text);
    try {
        YAML::Parser parser(in);
        Builder builder(doc);
        parser.HandleNextDocument(builder);
        return true;
    } catch (const Failure& f) {
        line = f.line;
        error = f.message;
    } catch (const YAML::Exception& e) {
        line = e.mark.is_null() ? 0 : e.mark.line + 1;
        error = e.msg;
    }
    doc = Document{};
    return false;
}

bool validUtf8(const std::string& text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        uint32_t point;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte must lie inside the text, so a sequence cut short at the end
        // is refused.
        if (i + more >= n) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            point = point << 6 | (b & 0x3F);
        }
        // The smallest code point each length may carry, indexed by the continuation bytes. E2 82
        // AC gives 0x20AC, above 0x800, and passes; C0 80 gives 0, below 0x80, and is refused as
        // overlong.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

std::vector<std::pair<const Node*, const Node*>> entriesOf(const Node& map) {
    std::vector<std::pair<const Node*, const Node*>> out;
    std::vector<const Node*> merged;
    for (const auto& e : map.entries) {
        // The merge key itself is never listed. Its value may be one mapping or a sequence of
        // them; values of other kinds add nothing.
        if (e.first->kind == Node::Scalar && e.first->text == "<<" && e.second != nullptr) {
            if (e.second->kind == Node::Map) merged.push_back(e.second);
            if (e.second->kind == Node::Seq)
                for (const Node* item : e.second->items)
                    if (item->kind == Node::Map) merged.push_back(item);
            continue;
        }
        out.push_back(e);
    }
    // Merged keys fill in what the mapping does not give itself; of several
    // merged mappings the first wins.
    for (const Node* m : merged)
        for (const auto& e : entriesOf(*m)) {
            bool given = false;
            for (const auto& o : out)
                given = given || (o.first->kind == Node::Scalar && e.first->kind == Node::Scalar &&
                                  o.first->text == e.first->text);
            if (!given) out.push_back(e);
        }
    return out;
}

}  // namespace yamltree
