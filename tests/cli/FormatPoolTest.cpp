// The format pool holds back a database's scan once the batches it has not yet written hold
// kHeldBytes, however few they are: rows whose output is far larger than their copies (a blob's
// hex, written twice in a jsonl line) must not pile up in memory behind a slow writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/FormatPool.h"

namespace {

// Makes a megabyte of output of each row, whatever it holds.
class WideWriter final : public cli::Writer {
public:
    bool BeginTable(const cli::DatabaseData&, const cli::TableData&) override { return true; }
    void Prepare(const cli::DatabaseData&, const cli::TableData&, const cli::RowData&,
                 cli::PreparedRow& prepared) const override {
        prepared.text.assign(1u << 20, 'x');
    }
    bool WritePrepared(const cli::DatabaseData&, const cli::TableData&, const cli::RowData&,
                       cli::PreparedRow&) override {
        return true;
    }
    bool EndTable(const cli::DatabaseData&, const cli::TableData&, std::uint64_t) override {
        return true;
    }
    bool Finish() override { return true; }
};

TEST(FormatPool, AScanWaitsOnceItsFormattedBatchesHoldTheByteBound) {
    WideWriter writer;
    // Eight threads: far more batches may be in flight than the bytes allow.
    cli::FormatPool pool(writer, 8, 1);
    ASSERT_GT(pool.BatchesInFlight(), cli::FormatPool::kHeldBytes >> 20);
    const cli::DatabaseData database{"a.db", cli::TextEncoding::Utf8};
    const auto table = std::make_shared<const cli::TableData>();
    std::vector<std::shared_ptr<cli::RowBatch>> held;
    // Batches of one small row, each formatted into a megabyte, until they hold the bound.
    for (std::size_t i = 0; i < (cli::FormatPool::kHeldBytes >> 20); ++i) {
        std::shared_ptr<cli::RowBatch> batch = pool.NewBatch(0, database, table);
        ASSERT_NE(batch, nullptr);
        batch->rows.emplace_back();
        batch->bytes = 100;
        pool.Submit(batch);
        pool.Wait(*batch);
        held.push_back(batch);
    }
    std::atomic<bool> got{false};
    std::thread scan([&] {
        const std::shared_ptr<cli::RowBatch> batch = pool.NewBatch(0, database, table);
        got = batch != nullptr;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load()) << "a new batch was given while the written-to-be ones hold "
                             << held.size() << " MB";
    // The writer writes one: its place and bytes are given back, and the scan goes on.
    held.erase(held.begin());
    scan.join();
    EXPECT_TRUE(got.load());
}

}  // namespace
