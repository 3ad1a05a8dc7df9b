#include "client/public_feed/feed_thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <string>
#include <utility>

namespace bw {

struct FeedThread::Handle {
  pthread_t thread{};
  bool joined = false;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
};

namespace {

struct StartContext {
  std::function<void()> body;
  std::function<void()> on_failure;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<std::atomic<bool>> failed;
  std::string system_name;
};

void* thread_entry(void* raw) {
  std::unique_ptr<StartContext> context(static_cast<StartContext*>(raw));
  // Named by the thread itself too, so its body already runs under its name.
  (void)pthread_setname_np(pthread_self(), context->system_name.c_str());
  // Whatever the body throws stops here: an exception leaving a thread's
  // start routine would end the whole process.
  bool failed = false;
  try {
    context->body();
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must finish unwinding
  } catch (...) {
    failed = true;
  }
  context->body = nullptr;  // what the body held goes before the flag says so
  if (failed) {
    context->failed->store(true, std::memory_order_release);
    if (context->on_failure) {
      try {
        context->on_failure();
      } catch (...) {
      }
    }
  }
  context->on_failure = nullptr;
  context->finished->store(true, std::memory_order_release);
  return nullptr;
}

}  // namespace

std::optional<FeedThread> FeedThread::start(const FeedThreadName& name, std::function<void()> body,
                                            std::function<void()> on_failure) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  const bool sized = pthread_attr_setstacksize(&attributes, kFeedThreadStackBytes) == 0;
  FeedThread thread;
  thread.handle_ = std::make_unique<Handle>();
  thread.name_ = name.full;
  auto context = std::make_unique<StartContext>(
      StartContext{std::move(body), std::move(on_failure), thread.handle_->finished, thread.handle_->failed,
                   std::string(name.system)});
  const bool started =
      sized && pthread_create(&thread.handle_->thread, &attributes, thread_entry, context.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return std::nullopt;
  const std::string system_name(name.system);
  (void)context.release();  // the thread owns it now
  // Named from here, so the name is set by the time start() returns.
  (void)pthread_setname_np(thread.handle_->thread, system_name.c_str());
  return thread;
}

FeedThread::FeedThread(FeedThread&& other) noexcept
    : handle_(std::move(other.handle_)), name_(other.name_) {}

FeedThread& FeedThread::operator=(FeedThread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::move(other.handle_);
    name_ = other.name_;
  }
  return *this;
}

FeedThread::~FeedThread() { join(); }

bool FeedThread::finished() const {
  return !handle_ || handle_->finished->load(std::memory_order_acquire);
}

bool FeedThread::failed() const { return handle_ && handle_->failed->load(std::memory_order_acquire); }

void FeedThread::join() {
  if (!handle_ || handle_->joined) return;
  (void)pthread_join(handle_->thread, nullptr);
  handle_->joined = true;
}

}  // namespace bw
