// What a writer that cannot be watched wrote, checked against what it was
// handed: each strip's bytes are noted as they go to the writer, and the file
// is read back strip by strip in its own storage and compared.
#ifndef PFHOST_CLI_READ_BACK_H
#define PFHOST_CLI_READ_BACK_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace cli {

struct WrittenStrips {
    int width = 0, height = 0, channels = 0;
    int y = 0;                         // the first row's number in the file
    std::size_t rows = 0;              // rows per strip (the last may hold fewer)
    std::size_t row_bytes = 0;         // of one row, every channel in its storage
    std::vector<std::size_t> digests;  // one per strip, in order

    void Note(const std::uint8_t *strip, std::size_t bytes);
};

// Whether the file holds exactly the strips noted: the same size and
// channels, every strip read in the file's own storage equal to the bytes
// the writer was handed. False when it cannot be read at all.
bool ReadsBackAs(const std::filesystem::path &path, const WrittenStrips &written);

}  // namespace cli

#endif
