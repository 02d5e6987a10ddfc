/*
 * Passes every read, write, seek and size call to the wrapped stream, and counts each non-empty
 * read and write in the shared plan. The transfer that the plan marks as failing moves only half
 * the requested bytes. The factories give the temporary engine these streams, over either
 * temporary files or memory, and count each stream in the plan.
 */
#include "tests/memory/support/faulty_stream.h"

namespace vov::testing {

int64_t FaultyStream::Read(void* buffer, int64_t count) {
  // Empty transfers are not counted, so they never use up a failure number; a failing read of 7
  // bytes asks the inner stream for 3.
  if (count > 0 && Fails(++plan_.reads, plan_.fail_read_at, plan_.keep_failing))
    return inner_->Read(buffer, count / 2);
  return inner_->Read(buffer, count);
}

int64_t FaultyStream::Write(const void* buffer, int64_t count) {
  if (count > 0 && Fails(++plan_.writes, plan_.fail_write_at, plan_.keep_failing))
    return inner_->Write(buffer, count / 2);
  return inner_->Write(buffer, count);
}

TemporaryFileFactory FaultyFiles(FaultPlan& plan) {
  // The lambda holds the plan by reference, so the plan must outlive the factory and every stream
  // it makes.
  return [&plan]() -> std::unique_ptr<Stream> {
    auto file = NewTemporaryFile();
    // The file's name is read through FileStream, which the cast takes the new temporary file to
    // be.
    plan.file_names.push_back(static_cast<FileStream&>(*file).FileName());
    ++plan.streams_made;
    return std::make_unique<FaultyStream>(std::move(file), plan);
  };
}

TemporaryFileFactory FaultyMemory(FaultPlan& plan) {
  return [&plan]() -> std::unique_ptr<Stream> {
    ++plan.streams_made;
    return std::make_unique<FaultyStream>(std::make_unique<MemoryStream>(), plan);
  };
}

}  // namespace vov::testing
