/* Drives the installed library as a program outside this project would:
 * creates a small network, runs one forward pass, reads its output, frees it.
 * EXPECTED_VERSION is the version the package files it was built with name;
 * the library must report the same. Exits 0 when every reply is as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <brimwend/network_library.h>

static int failures = 0;

static void expect(int holds, const char *what, const char *reply) {
  if (!holds) {
    fprintf(stderr, "consumer: %s; reply: %s\n", what, reply ? reply : "(null)");
    failures++;
  }
}

/* 4 inputs, 3 relu units, 2 softmax outputs: 4*3+3 + 3*2+2 values. */
static const char layers[] =
    "[{\"Width\":4,\"Height\":1},{\"Width\":3,\"Height\":1},{\"Width\":2,\"Height\":1}]";
static const char activations[] = "[\"linear\",\"relu\",\"softmax\"]";
static const char fully[] = "[true,true,true]";

int main(void) {
  char *reply = Velmora_NewNetworkFloat32(layers, activations, fully, 1, 0);
  long long handle = 0;
  int parameters = 0;
  expect(reply && sscanf(reply, "{\"handle\":%lld,\"parameters\":%d}", &handle, &parameters) == 2,
         "NewNetworkFloat32 gave no handle", reply);
  expect(parameters == 23, "NewNetworkFloat32 counted other than 23 parameters", reply);
  Velmora_FreeCString(reply);
  if (handle < 1) return 1;

  reply = Velmora_DisableGPU(handle);
  expect(reply && strstr(reply, "\"device\":\"cpu\""), "DisableGPU did not choose the CPU", reply);
  expect(reply && strstr(reply, ",\"version\":\"" EXPECTED_VERSION "\"}"),
         "DisableGPU did not end with version " EXPECTED_VERSION, reply);
  Velmora_FreeCString(reply);

  reply = Velmora_Call(handle, "Forward", "[[[0.5,-1,2,0.25]]]");
  expect(reply && strstr(reply, "\"rows\":1,\"outputs\":2"), "Forward did not pass one row", reply);
  Velmora_FreeCString(reply);

  /* A softmax row: two probabilities that sum to one. */
  reply = Velmora_Call(handle, "ExtractOutput", "[]");
  double first = -1, second = -1;
  char end = 0;
  expect(reply && sscanf(reply, "{\"output\":[[%lf,%lf]]%c", &first, &second, &end) == 3 &&
             end == '}',
         "ExtractOutput did not give one row of two values", reply);
  const double excess = first + second - 1;
  expect(first > 0 && first < 1 && second > 0 && second < 1 && excess < 1e-6 && excess > -1e-6,
         "the output is not a softmax row", reply);
  Velmora_FreeCString(reply);

  Velmora_Free(handle);
  return failures == 0 ? 0 : 1;
}
