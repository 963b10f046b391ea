// Writes the IDL text of CadastreLib to the file named by its one argument, so that a person can
// read the contract the model server publishes.
#include <cstdio>
#include <fstream>
#include <string>

#include "modelserver/cadastre/cadastre_typelib.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.idl\n", argc > 0 ? argv[0] : "write_cadastre_idl");
    return 2;
  }
  const std::string text = norrik::WriteCadastreIdl();
  if (text.empty()) {
    std::fprintf(stderr, "out of memory while writing the IDL text\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
