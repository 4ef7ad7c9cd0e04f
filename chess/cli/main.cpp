// vesklar-chess: a thin command-line shell over the chess core, for users and tests.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen_corpus.h"
#include "json.h"
#include "records.h"
#include "vesklar/chess/fen.h"
#include "vesklar/chess/game.h"
#include "vesklar/chess/pgn_text.h"

using namespace vesklar::chess;
using namespace vesklar::cli;

namespace {

const char* const USAGE =
    "usage: vesklar-chess COMMAND\n"
    "  perft DEPTH [FEN]        count the positions DEPTH plies ahead\n"
    "  divide DEPTH [FEN]       the same, per first move\n"
    "  pgn-read [--first]       PGN on standard input -> one JSON game per line (--first: one game,\n"
    "                           read as the interface reads it)\n"
    "  pgn-write                JSON game record with \"nodes\" on standard input -> PGN\n"
    "  gen-corpus N SEED        N deterministic legal games as PGN\n"
    "  key [FEN]                the position's key as a signed decimal (the server's position index)\n"
    "  run                      JSON operation requests, one per line -> one JSON result per line\n";

// Reads to end of stream in 64 KiB chunks and returns false only when the stream reports an error,
// leaving out with whatever was read.
bool readAll(std::FILE* in, std::string& out) {
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.append(buf, n);
  return !std::ferror(in);
}

// With no FEN argument at index, pos is left as constructed and the call succeeds. A partial FEN
// is completed before validation, and a failed check prints its message to stderr.
bool loadFen(Position& pos, int argc, char** argv, int index) {
  if (argc <= index) return true;
  std::string fen = completeFen(argv[index]);
  FenCheck check = validateFen(fen);
  if (!check.ok) {
    std::fprintf(stderr, "%s\n", check.error.c_str());
    return false;
  }
  pos.setFen(fen);
  return true;
}

int perftCommand(int argc, char** argv, bool divide) {
  if (argc < 3) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  Position pos;
  if (!loadFen(pos, argc, argv, 3)) return 2;
  // atoi gives 0 for a non-numeric depth.
  const int depth = std::atoi(argv[2]);
  auto t0 = std::chrono::steady_clock::now();
  std::uint64_t total = 0;
  // Only the first ply is split: each child's count is perft at depth-1, and their sum is the same
  // total plain perft gives.
  if (divide && depth > 0) {
    MoveList legal;
    generateLegal(pos, legal);
    for (Move m : legal) {
      Position next = pos;
      next.doMove(m);
      std::uint64_t n = perft(next, depth - 1);
      total += n;
      std::printf("%s: %llu\n", moveToUci(m).c_str(), (unsigned long long)n);
    }
    std::printf("\n");
  } else {
    total = perft(pos, depth);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Timing goes to stderr so stdout carries only the counts.
  std::fprintf(stderr, "%.3f s, %.0f nodes/s\n", secs, secs > 0 ? double(total) / secs : 0.0);
  std::printf("%llu\n", (unsigned long long)total);
  return 0;
}

// A regular file is checked once as a whole, so that one encoding is used for all of it.
PgnEncoding stdinEncoding() {
  struct stat st;
  // Only a regular file can be read through and then rewound; for pipes and terminals the reader
  // detects the encoding itself.
  if (fstat(0, &st) != 0 || !S_ISREG(st.st_mode)) return PgnEncoding::Auto;
  bool valid = true;
  std::string carry;
  char buf[1 << 16];
  size_t n;
  // Reading stops after the first invalid chunk, and one invalid byte anywhere makes the whole
  // file Windows-1252.
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0 && valid) {
    // keep an incomplete trailing sequence for the next chunk
    std::string chunk = carry + std::string(buf, n);
    size_t cut = chunk.size();
    // Walks back over at most four trailing bytes. A lead byte (11xxxxxx) starts a sequence the
    // chunk end may cut, so it is carried to the next chunk; an ASCII byte means nothing is
    // pending. A chunk ending in 0xC3, for example, holds that byte back to be checked with its
    // continuation byte.
    for (size_t k = 0; k < 4 && k < chunk.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(chunk[chunk.size() - 1 - k]);
      if ((c & 0xC0) == 0xC0) {
        cut = chunk.size() - 1 - k;
        break;
      }
      if ((c & 0x80) == 0) break;
    }
    valid = isValidUtf8(std::string_view(chunk).substr(0, cut));
    carry = chunk.substr(cut);
  }
  if (valid && !carry.empty()) valid = isValidUtf8(carry);
  // The check consumed standard input, so it is rewound before the reader starts.
  std::rewind(stdin);
  return valid ? PgnEncoding::Utf8 : PgnEncoding::Windows1252;
}

int pgnRead(bool first) {
  auto t0 = std::chrono::steady_clock::now();
  std::string out;
  size_t games = 0, skipped = 0;
  // --first reads all input and decodes it as one game; the default path streams games through
  // PgnStreamReader.
  if (first) {
    std::string text;
    if (!readAll(stdin, text)) {
      std::fprintf(stderr, "vesklar-chess: cannot read standard input\n");
      return 1;
    }
    auto game = readPgnGame(decodePgnBytes(text));
    if (game) {
      writeOpenPgnGame(*game, out);
      out += '\n';
      ++games;
    } else {
      ++skipped;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    PgnReadOptions options;
    options.keepCommands = true;
    PgnStreamReader reader(options, stdinEncoding(), [&out](PgnGame& g) {
      writeOpenPgnGame(g, out);
      out += '\n';
      // The buffer is flushed each time it passes 1 MiB, so memory stays bounded on large inputs.
      if (out.size() > (1 << 20)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      return true;
    });
    // static keeps the 1 MiB buffer off the stack.
    static char buf[1 << 20];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) reader.feed(buf, n);
    if (std::ferror(stdin)) {
      std::fprintf(stderr, "vesklar-chess: cannot read standard input\n");
      return 1;
    }
    reader.finish();
    std::fwrite(out.data(), 1, out.size(), stdout);
    games = reader.stats().games;
    skipped = reader.stats().skipped;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "games read %zu, games skipped %zu, %.3f s\n", games, skipped, secs);
  return 0;
}

int pgnWrite() {
  std::string text;
  if (!readAll(stdin, text)) return 1;
  Json game;
  std::string error;
  // Exit code 1 for a read error, 2 when the input is not a JSON object.
  if (!parseJson(text, game, &error) || game.type != Json::Object) {
    std::fprintf(stderr, "vesklar-chess: the input is not a JSON object (%s)\n", error.c_str());
    return 2;
  }
  const Json* nodes = game.get("nodes");
  // A missing or non-array "nodes" gives an empty list, so only the headers are written.
  NodeList list = nodes && nodes->type == Json::Array ? nodesFromJson(*nodes) : NodeList{};
  std::string pgn = writePgn(headersFromJson(game), list);
  std::fwrite(pgn.data(), 1, pgn.size(), stdout);
  return 0;
}

// One request per line and one result line per request; a line that is not JSON gets an error
// object and the run continues.
int run() {
  std::string text;
  if (!readAll(stdin, text)) return 1;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    // A final line without a newline is still handled.
    if (j == std::string::npos) j = text.size();
    std::string_view line(text.data() + i, j - i);
    i = j + 1;
    // Lines of only spaces, tabs or carriage returns produce no output.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    Json request, result;
    std::string error;
    if (!parseJson(line, request, &error)) {
      result = Json::obj();
      result.set("error", Json::of("bad request: " + error));
    } else {
      result = runOperation(request);
    }
    std::string out = toJson(result);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "perft") return perftCommand(argc, argv, false);
  if (cmd == "divide") return perftCommand(argc, argv, true);
  if (cmd == "pgn-read") return pgnRead(argc >= 3 && std::strcmp(argv[2], "--first") == 0);
  if (cmd == "pgn-write") return pgnWrite();
  if (cmd == "run") return run();
  // Without both N and SEED the command falls through to the usage text.
  if (cmd == "gen-corpus" && argc >= 4) {
    generateCorpus(stdout, std::atol(argv[2]), std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  if (cmd == "key") {
    Position pos;
    if (!loadFen(pos, argc, argv, 2)) return 2;
    std::printf("%lld\n", static_cast<long long>(pos.key()));
    return 0;
  }
  if (cmd == "start-fen") {
    std::printf("%s\n", std::string(START_FEN).c_str());
    return 0;
  }
  std::fputs(USAGE, stderr);
  return 2;
}
