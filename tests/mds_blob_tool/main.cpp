// corvyn-mds-blob: signs a model-database payload with a throwaway chain, for the browser tests.
//
//   corvyn-mds-blob --payload JSON --blob OUT.jwt --anchor OUT.der [--signer NAME]
//
// The chain is made anew on each run (P-384 root and intermediate, P-256 signer, ES256); the token goes to
// --blob and the root's DER to --anchor, to be passed to the test shell as --mds-anchor.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mds_pki/mds_pki.h"

int main(int argc, char** argv) {
  std::string payload_file, blob_file, anchor_file, signer = "mds.test.example";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--payload") payload_file = argv[i + 1];
    else if (arg == "--blob") blob_file = argv[i + 1];
    else if (arg == "--anchor") anchor_file = argv[i + 1];
    else if (arg == "--signer") signer = argv[i + 1];
  }
  if (payload_file.empty() || blob_file.empty() || anchor_file.empty()) {
    std::fprintf(stderr, "usage: corvyn-mds-blob --payload JSON --blob OUT.jwt --anchor OUT.der [--signer NAME]\n");
    return 2;
  }
  std::ifstream in(payload_file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "corvyn-mds-blob: cannot read %s\n", payload_file.c_str());
    return 1;
  }
  const std::string payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mds_pki::ChainOptions options;
  options.signer = signer;
  const auto chain = mds_pki::make_chain(options);
  std::ofstream(blob_file, std::ios::binary) << mds_pki::sign_payload(chain, payload);
  const auto der = chain.root.der();
  std::ofstream(anchor_file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                     static_cast<std::streamsize>(der.size()));
  return 0;
}
