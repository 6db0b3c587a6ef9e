/* Time from exec of the agent to its first accepted connection, without an interpreter in the way:
   fork, exec, then connect() to 127.0.0.1:47600 in a tight loop until it succeeds.
   Usage: startup_time AGENT RUNS   (inside a private loopback; HOME must hold a token already) */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  int runs = argc > 2 ? atoi(argv[2]) : 11;
  double* times = calloc((size_t)runs, sizeof *times);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(47600)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < runs; ++i) {
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      execl(argv[1], argv[1], (char*)NULL);
      _exit(127);
    }
    for (;;) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0) {
        close(fd);
        break;
      }
      close(fd);
      if (now_ms() - start > 5000) { fprintf(stderr, "agent did not start\n"); return 1; }
    }
    times[i] = now_ms() - start;
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
  }
  qsort(times, (size_t)runs, sizeof *times, compare);
  printf("exec to first accepted connection: median %.2f ms, min %.2f ms over %d starts\n", times[runs / 2], times[0], runs);
  return 0;
}
