// The seven C functions. Every fault becomes an error reply: no exception,
// allocation failure included, crosses the C boundary.
#include "network_library.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "api/handle_table.h"
#include "api/reply.h"
#include "brimwend_version.h"
#include "core/error.h"
#include "core/float_mode.h"
#include "cpu/cpu_plan.h"
#include "model/accelerator.h"
#include "text/description_json.h"
#include "text/json_text.h"

namespace brimwend {
namespace {

char *as_reply(const std::string &text) {
  char *copy = reply_copy(text);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}
char *as_reply(char *reply) { return reply; }

// Runs one operation in the standard floating-point mode and turns its
// result (a text, or a reply already made) or its failure into a reply.
template <typename Operation>
char *answer(const char *name, Operation operation) noexcept {
  const StandardFloatMode float_mode;
  try {
    return as_reply(operation());
  } catch (const Error &error) {
    return error_reply(std::string(name) + ": " + error.what());
  } catch (const std::bad_alloc &) {
    return error_reply(std::string(name) + ": out of memory");
  } catch (const std::exception &error) {
    return error_reply(std::string(name) + ": internal error: " + error.what());
  } catch (...) {
    return error_reply(std::string(name) + ": internal error");
  }
}

std::shared_ptr<Session> find_session(int64_t handle) {
  std::shared_ptr<Session> session = handle_table().find(handle);
  if (!session) throw Error("unknown network handle " + std::to_string(handle));
  return session;
}

// What the count means is thread_cap's (cpu_plan.h).
std::size_t threads_from_argument(int32_t value) {
  if (value < 0) {
    throw Error("the fifth argument, the CPU thread count, must be 0 (the library chooses) or "
                "a positive limit; got " + std::to_string(value));
  }
  return static_cast<std::size_t>(value);
}

std::string create(const char *layers, const char *activations, const char *fully,
                   int32_t seed, int32_t threads) {
  const std::size_t most_threads = threads_from_argument(threads);
  const NetworkShape shape = read_network_description(layers, activations, fully);
  gate_a_driver_the_program_holds();
  auto session = std::make_shared<Session>(std::make_unique<Network>(shape, seed, most_threads));
  const std::size_t parameters = session->network->parameter_count();
  const int64_t handle = handle_table().add(std::move(session));
  return "{\"handle\":" + std::to_string(handle) + ",\"parameters\":" +
         std::to_string(parameters) + "}";
}

std::string perturb(int64_t handle, double scale, int32_t seed) {
  if (!std::isfinite(scale) || scale < 0) {
    throw Error("scale must be a finite number of at least 0");
  }
  std::shared_ptr<Session> session = find_session(handle);
  std::lock_guard<std::mutex> lock(session->mutex);
  const std::size_t changed = session->network->perturb(scale, seed);
  std::string reply = "{\"changed\":" + std::to_string(changed) + ",\"of\":" +
                      std::to_string(session->network->parameter_count()) + ",\"scale\":";
  append_number(reply, scale);
  return reply + ",\"seed\":" + std::to_string(seed) + "}";
}

std::string use_cpu(int64_t handle) {
  std::shared_ptr<Session> session = find_session(handle);
  std::lock_guard<std::mutex> lock(session->mutex);
  session->network->use_cpu();
  const CpuPlan &plan = session->network->cpu_plan();
  return "{\"device\":\"cpu\",\"path\":" + quoted(plan.path->name) +
         ",\"backend\":" + quoted(describe_kernels(plan), 1024) +
         ",\"threads\":" + quoted(describe_threads(plan), 1024) +
         ",\"version\":\"" BRIMWEND_VERSION "\"}";
}

std::string describe(const AcceleratorDevice &device) {
  const bool gpu = device.kind == DeviceKind::gpu;
  const std::string kind = device_kind_name(device.kind);
  std::string reply = gpu ? "{\"gpu\":\"enabled\"" : "{\"accelerator\":\"enabled\"";
  reply += ",\"device\":" + quoted(device.name, 256) + ",\"type\":" + quoted(kind) +
           ",\"platform\":" + quoted(device.platform, 256);
  if (device.kind == DeviceKind::cpu) {
    reply += ",\"note\":\"not a GPU: forward passes run on the processor, through OpenCL\"";
  } else if (!gpu) {
    reply += ",\"note\":\"not a GPU: forward passes run on an OpenCL " + kind + " device\"";
  }
  return reply + "}";
}

std::string use_accelerator(int64_t handle) {
  std::shared_ptr<Session> session = find_session(handle);
  std::lock_guard<std::mutex> lock(session->mutex);
  return describe(session->network->use_accelerator());
}

// A text the CPU pass can read as it computes goes there; any other, and
// any fault, is read (and answered) by the reader first.
void read_and_run(Session &session, const char *args) {
  Network &network = *session.network;
  try {
    const std::size_t length = session.reader.measure(args);
    if (network.forward_text(args, length, session.reader.steps(), session.batch)) {
      return;
    }
    session.reader.read(args, length, network.input_size(), network.widest_layer(),
                        session.batch);
  } catch (...) {
    network.refuse_pass();
    throw;
  }
  network.forward_in_place(session.batch.values.data(), session.batch.rows);
}

void forward(Session &session, const char *args, std::string &reply) {
  Network &network = *session.network;
  // The batch grows to the text's rows; after the pass, run or refused, it
  // keeps no more than what one row needs beyond a small budget.
  try {
    read_and_run(session, args);
  } catch (...) {
    keep_at_most_one_row(session.batch.values, network.input_size());
    throw;
  }
  keep_at_most_one_row(session.batch.values, network.input_size());
  // Built in the session's kept text, without a heap call: the call runs on
  // the hot path, and a heap call costs more under Windows (and Wine) than
  // the text is worth.
  reply.append("{\"forward\":\"done\",\"rows\":")
      .append(std::to_string(session.batch.rows))
      .append(",\"outputs\":")
      .append(std::to_string(network.output_size()))
      .append(",\"device\":\"")
      .append(network.device() == Device::cpu ? "cpu" : "accelerator")
      .append("\"}");
}

void extract_output(Session &session, const char *args, std::string &reply) {
  read_empty_argument_list(args);
  Network &network = *session.network;
  if (network.last_pass_refused()) {
    throw Error("the last forward pass was refused (see its reply) and left no output");
  }
  if (!network.has_output()) throw Error("no forward pass has run on this network yet");
  append_output_reply(reply, network.output().data(), network.output_rows(),
                      network.output_size());
}

// What Velmora_Call answers to; its reply's errors carry the method's name.
struct Method {
  const char *name;
  void (*run)(Session &session, const char *args, std::string &reply);
};

constexpr Method kMethods[] = {{"Forward", forward}, {"ExtractOutput", extract_output}};

const Method *find_method(const char *name) {
  if (name == nullptr) return nullptr;
  for (const Method &method : kMethods) {
    if (std::strcmp(name, method.name) == 0) return &method;
  }
  return nullptr;
}

std::string method_names() {
  std::string names;
  for (const Method &method : kMethods) names.append(names.empty() ? "" : ", ").append(method.name);
  return names;
}

// The reply is copied while the session is still locked, as the text is the
// session's; a large one is not kept.
char *call(int64_t handle, const char *name, const char *args) {
  if (name == nullptr) throw Error("method name is null");
  std::shared_ptr<Session> session = find_session(handle);
  std::lock_guard<std::mutex> lock(session->mutex);
  const Method *method = find_method(name);
  if (method == nullptr) {
    throw Error("unknown method " + quoted(name) + " (known: " + method_names() + ")");
  }
  std::string &reply = session->reply;
  reply.clear();
  method->run(*session, args, reply);
  char *copy = reply_copy(reply);
  if (reply.capacity() > kKeptReplyBytes) std::string().swap(reply);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

}  // namespace
}  // namespace brimwend

using namespace brimwend;

extern "C" {

char *Velmora_NewNetworkFloat32(const char *layers, const char *activations,
                                const char *fully_connected, int32_t init_seed,
                                int32_t cpu_threads) {
  return answer("NewNetworkFloat32",
                [&] { return create(layers, activations, fully_connected, init_seed, cpu_threads); });
}

char *Velmora_PerturbWeights(int64_t handle, double scale, int32_t seed) {
  return answer("PerturbWeights", [&] { return perturb(handle, scale, seed); });
}

char *Velmora_DisableGPU(int64_t handle) {
  return answer("DisableGPU", [&] { return use_cpu(handle); });
}

char *Velmora_EnableGPU(int64_t handle) {
  return answer("EnableGPU", [&] { return use_accelerator(handle); });
}

char *Velmora_Call(int64_t handle, const char *method, const char *args) {
  const Method *known = find_method(method);
  return answer(known ? known->name : "Call", [&] { return call(handle, method, args); });
}

void Velmora_Free(int64_t handle) {
  // Dropping a network may call into the OpenCL driver.
  const StandardFloatMode float_mode;
  try {
    handle_table().remove(handle);
  } catch (...) {
    // Nothing to report through a function without a reply.
  }
}

// Only gives a block back: no floating-point work, no thread started.
void Velmora_FreeCString(char *text) { free_reply(text); }

}  // extern "C"
