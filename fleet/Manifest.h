// A firmware manifest (YAML): the images of a rollout, each with its
// digest, the models it is for and the version a receiver reports once it
// runs it. Every image is read and checked before any receiver is contacted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fleet {

struct FirmwareImage {
    std::string file;     // as the manifest names it
    std::string path;     // the file, relative to the manifest's folder
    std::string version;  // "D.R": DSP version and revision
    std::vector<std::string> models;
    std::vector<uint8_t> bytes;
};

struct Manifest {
    std::vector<FirmwareImage> images;
    // The index of the image for `model`, or -1.
    int imageFor(const std::string& model) const;
};

// Reads the manifest at `path` and every image it names. False with the
// message ("FILE:LINE: what is wrong") of the first fault.
bool readManifest(const std::string& path, Manifest& m, std::string& error);

// The version a receiver's DSP_VERSION and DSP_REVISION make ("4.9").
std::string dspVersion(const std::string& version, const std::string& revision);

}  // namespace fleet
