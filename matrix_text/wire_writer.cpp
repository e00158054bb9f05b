#include "matrix_text/wire_writer.h"

#include <memory>

namespace matrix_text {
namespace {

int writeHeader(char* out, const char* prefix, const GainMatrix& m, int count) {
  int n = 0;
  for (const char* p = prefix; *p != '\0'; ++p) out[n++] = *p;
  out[n++] = '(';
  n += writeInteger(out + n, m.sources());
  out[n++] = ',';
  n += writeInteger(out + n, m.targets());
  out[n++] = ',';
  n += writeInteger(out + n, count);
  out[n++] = ')';
  out[n] = '\0';
  return n;
}

}  // namespace

size_t writeResetMessage(char* out, const GainMatrix& m) {
  const int header = writeHeader(out, "R", m, m.countNonZero());
  // The room holds every item of any matrix, so none is left out.
  const int items = m.writeItems(out + header, static_cast<int>(kWireTextRoom) - header);
  return static_cast<size_t>(header + items);
}

std::string resetMessage(const GainMatrix& m) {
  std::unique_ptr<char[]> text(new char[kWireTextRoom]);
  return std::string(text.get(), writeResetMessage(text.get(), m));
}

std::vector<std::string> cutIntoMessages(const std::string& wireText) {
  std::vector<std::string> messages;
  std::string text = wireText;  // lent to the cut, which terminates each message in place
  sendInMessages(text.data(), text.size(), [&](const char* message, size_t length) {
    messages.emplace_back(message, length);
  });
  return messages;
}

}  // namespace matrix_text
