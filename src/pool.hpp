#pragma once
// A pool of threads that runs jobs as they are given and hands their results
// back in the order they were given. The caller bounds how many wait.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mbtrim {

template <class Result>
class ordered_pool {
public:
	// With one thread or none, each job runs where it is given.
	explicit ordered_pool(std::size_t threads)
	{
		for (std::size_t i = 0; threads > 1 && i < threads; ++i)
			threads_.emplace_back([this] { work(); });
	}
	~ordered_pool()
	{
		{
			std::lock_guard lock(m_);
			stop_ = true;
			jobs_.clear();  // what has not started is given up
		}
		ready_.notify_all();
	}
	ordered_pool(const ordered_pool &) = delete;
	ordered_pool &operator=(const ordered_pool &) = delete;

	void give(std::function<Result()> job) { results_.push_back(submit(std::move(job))); }

	// A job whose result the caller takes from the future itself, out of
	// the order of those given.
	std::future<Result> submit(std::function<Result()> job)
	{
		std::packaged_task<Result()> task(std::move(job));
		std::future<Result> result = task.get_future();
		if (threads_.empty()) {
			task();
			return result;
		}
		{
			std::lock_guard lock(m_);
			jobs_.push_back(std::move(task));
		}
		ready_.notify_one();
		return result;
	}

	// How many results are yet to be taken.
	std::size_t waiting() const { return results_.size(); }

	// The result of the job given first of those not taken, once it is done.
	Result take()
	{
		Result r = results_.front().get();
		results_.pop_front();
		return r;
	}

private:
	void work()
	{
		for (;;) {
			std::packaged_task<Result()> task;
			{
				std::unique_lock lock(m_);
				ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
				if (stop_)
					return;
				task = std::move(jobs_.front());
				jobs_.pop_front();
			}
			task();
		}
	}

	std::deque<std::future<Result>> results_;  // the caller's alone
	std::mutex m_;
	std::condition_variable ready_;
	std::deque<std::packaged_task<Result()>> jobs_;
	bool stop_ = false;
	std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace mbtrim
