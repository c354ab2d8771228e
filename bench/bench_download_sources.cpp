// layer: transfer
// A server's answers naming n sources for one download, as a flood of found-source answers
// brings them: the time to offer n new users, n users the download lists already, and n new
// users to a download full of sources gone (each taking the place of one while any is left),
// to a download of peer sources. Goal: linear in n (complexity O(N)), whatever n, so that no
// number of answers holds up the core task thread for long.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include "meta/UserMeta.h"
#include "transfer/download/DLPool.h"
#include "transfer/download/Download.h"
#include "transfer/share/TransferServices.h"
#include "transfer/source/FSS_Gone.h"
#include "transfer/source/FileSource.h"
#include "transfer/source/PeerSourceMaker.h"
#include "util/LLView.h"

namespace {

// The download pool makes peer sources, as the transfer side's start sets it to.
struct PeerSources {
    PeerSources() : saved(theDLPool.services().sourceMaker) {
        theDLPool.services().sourceMaker = &thePeerSourceMaker;
    }
    ~PeerSources() { theDLPool.services().sourceMaker = saved; }
    SourceMaker* saved;
};

// Users numbered from first on, each at its own high-id address.
void offer(Download* d, int first, int n) {
    for (int i = first; i < first + n; i++) {
        UserMeta u;
        u.ip = 0x0100007Fu + ((uint32_t)i << 8);
        u.port = 4662;
        d->addSource(&u, nullptr);
    }
}

// n new users offered to a new download, or to one that keeps as many sources as it may,
// every one of them gone (its tick has seen them go): there the first of the n each take the
// place of one, and the rest are dropped.
void offerNewUsers(benchmark::State& state, bool fullOfGone) {
    PeerSources peers;
    int n = (int)state.range(0);
    int first = fullOfGone ? (int)Download::MAX_SOURCES : 0;
    for (auto _ : state) {
        state.PauseTiming();
        Download* d = new Download();
        d->addRef();
        if (fullOfGone) {
            offer(d, 0, first);
            for (FileSource* s : LLView<FileSource>(d->getSources())) s->setState(new FSS_Gone(s));
            d->tick(1);
        }
        state.ResumeTiming();
        offer(d, first, n);
        state.PauseTiming();
        d->release();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_OfferNewSources(benchmark::State& state) {
    offerNewUsers(state, false);
}
BENCHMARK(BM_OfferNewSources)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

void BM_OfferNewSourcesWhereAllAreGone(benchmark::State& state) {
    offerNewUsers(state, true);
}
BENCHMARK(BM_OfferNewSourcesWhereAllAreGone)
    ->RangeMultiplier(4)
    ->Range(64, 16384)
    ->Complexity(benchmark::oN);

// The same users named again and again, as a server repeats its answer.
void BM_OfferListedSourcesAgain(benchmark::State& state) {
    PeerSources peers;
    int n = (int)state.range(0);
    Download* d = new Download();
    d->addRef();
    const int listed = 256;
    offer(d, 0, listed);
    for (auto _ : state)
        for (int done = 0; done < n; done += listed) offer(d, 0, listed);
    d->release();
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OfferListedSourcesAgain)
    ->RangeMultiplier(4)
    ->Range(256, 16384)
    ->Complexity(benchmark::oN);

}  // namespace
