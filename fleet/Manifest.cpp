/*
 * Turns a YAML manifest into a list of firmware images held in memory, refusing it at the first
 * fault with a FILE:LINE message. readManifest parses the text, walks the entries of each image,
 * then loads the file and compares its SHA-256 with the one written down. An image joins the
 * Manifest only after these checks, and imageFor looks models up in that list, also while later
 * images are still being read.
 */
#include "fleet/Manifest.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "inventory/Yaml.h"
#include "link/Firmware.h"
#include "receiver/Catalogue.h"

namespace fleet {

namespace {

// Each byte gives two lowercase digits, high half first: 0xAF is 10 and 15, so "af". readManifest
// lowercases the manifest's digest to match this.
std::string sha256Hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_ctx hash;
    sha256_init(&hash);
    sha256_update(&hash, bytes.size(), bytes.data());
    sha256_digest(&hash, sizeof digest, digest);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Digits on both sides of exactly one dot, at most 7 characters: "4.9" passes, while "4.", ".9"
// and "4.9.1" do not.
bool isVersion(const std::string& v) {
    const size_t dot = v.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == v.size() || v.size() > 7) return false;
    return v.find_first_not_of("0123456789.") == std::string::npos && v.find('.', dot + 1) == std::string::npos;
}

}  // namespace

std::string dspVersion(const std::string& version, const std::string& revision) { return version + "." + revision; }

int Manifest::imageFor(const std::string& model) const {
    for (size_t i = 0; i < images.size(); ++i)
        if (std::find(images[i].models.begin(), images[i].models.end(), model) != images[i].models.end())
            return static_cast<int>(i);
    return -1;
}

// Images are appended to m, and those accepted before a fault stay in it, so m is complete only
// when this returns true.
bool readManifest(const std::string& path, Manifest& m, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    yamltree::Document doc;
    int line = 0;
    std::string why;
    // Returns false in every case, so that a check can set the message and leave readManifest in
    // one return statement.
    auto at = [&](int l, const std::string& what) {
        error = path + ":" + std::to_string(l) + ": " + what;
        return false;
    };
    if (!yamltree::parse(text.str(), doc, line, why)) return at(line, why);
    const yamltree::Node* images = doc.root != nullptr && doc.root->isMap() ? doc.root->find("images") : nullptr;
    if (images == nullptr || images->kind != yamltree::Node::Seq || images->items.empty())
        return at(doc.root != nullptr ? doc.root->line : 1, "no images: a list of {file, sha256, models, version}");
    // "rollout/fw.yaml" gives "rollout" and a bare "fw.yaml" gives "."; "/fw.yaml" gives "", which
    // the slash added below turns into the root folder.
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    for (const yamltree::Node* item : images->items) {
        if (!item->isMap()) return at(item->line, "an image is a mapping of file, sha256, models and version");
        FirmwareImage image;
        std::string digest;
        for (const auto& [key, value] : yamltree::entriesOf(*item)) {
            const std::string k = key->text;
            if (k == "models") {
                if (value->kind != yamltree::Node::Seq || value->items.empty())
                    return at(value->line, "models is a list of model names");
                for (const yamltree::Node* model : value->items) {
                    const ModelInfo* info = model->isScalar() ? catalogue::byName(model->text) : nullptr;
                    if (info == nullptr) return at(model->line, "no model '" + model->text + "'");
                    if (catalogue::attributeWord(info->model, NETWORK_CODE_DOWNLOAD) == 0)
                        return at(model->line, model->text + " loads no firmware over the network");
                    // The image being read is not in m yet, so its own list is searched too;
                    // otherwise a model written twice in one list would pass.
                    if (m.imageFor(model->text) >= 0 ||
                        std::find(image.models.begin(), image.models.end(), model->text) != image.models.end())
                        return at(model->line, model->text + " has an image already");
                    image.models.push_back(model->text);
                }
            } else if (!value->isScalar()) {
                return at(value->line, k + " takes one value");
            } else if (k == "file") {
                image.file = value->text;
            } else if (k == "sha256") {
                digest = value->text;
                std::transform(digest.begin(), digest.end(), digest.begin(), ::tolower);
                if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
                    return at(value->line, "sha256 is 64 hexadecimal digits");
            } else if (k == "version") {
                image.version = value->text;
                if (!isVersion(image.version)) return at(value->line, "version is the DSP version and revision, as \"4.9\"");
            } else {
                return at(key->line, "unknown key '" + k + "' (file, sha256, models, version)");
            }
        }
        // Must come before the load below, which follows find("file") and find("sha256") without a
        // null test.
        for (const char* needed : {"file", "sha256", "models", "version"})
            if (item->find(needed) == nullptr) return at(item->line, std::string("the image has no ") + needed);
        image.path = !image.file.empty() && image.file[0] == '/' ? image.file : folder + "/" + image.file;
        std::string reason;
        const int fileLine = item->find("file")->line;
        if (firmware::readImage(image.path.c_str(), image.bytes, reason) != firmware::ImageCheck::Ok)
            return at(fileLine, reason);
        // The digest is taken from the bytes kept in the image, not from a second read of the
        // file, so what was checked is what is kept.
        if (sha256Hex(image.bytes) != digest)
            return at(item->find("sha256")->line, image.file + " does not have this sha256 (it has " +
                                                      sha256Hex(image.bytes) + ")");
        m.images.push_back(std::move(image));
    }
    return true;
}

}  // namespace fleet
