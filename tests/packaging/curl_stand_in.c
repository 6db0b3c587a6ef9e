// A stand-in for Windows' curl.exe in the Windows package test, where Wine has none and gives a
// batch script no exit status of a Linux program: the options the uninstall script uses, with
// curl's meaning and exit statuses. One HTTP/1.1 request to 127.0.0.1, the reply's body dropped.
//   curl.exe [--silent] [--fail] [--noproxy HOSTS] [--max-time S] [--output FILE] [--header H]...
//            [--request METHOD] http://127.0.0.1:PORT/PATH
// Exit status: 0 a reply (with --fail, below 400), 7 no connection, 22 with --fail a status of 400
// or more, 28 no whole reply within the time limit, 2 an option it does not know.
#include <winsock2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  const char* method = "GET";
  const char* url = NULL;
  char headers[2048] = "";
  int fail = 0, seconds = 300;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "--silent")) continue;
    if (!strcmp(a, "--fail")) { fail = 1; continue; }
    if (i + 1 < argc && (!strcmp(a, "--noproxy") || !strcmp(a, "--output"))) { ++i; continue; }
    if (i + 1 < argc && !strcmp(a, "--max-time")) { seconds = atoi(argv[++i]); continue; }
    if (i + 1 < argc && !strcmp(a, "--request")) { method = argv[++i]; continue; }
    if (i + 1 < argc && !strcmp(a, "--header")) {
      strncat(headers, argv[++i], sizeof headers - strlen(headers) - 3);
      strcat(headers, "\r\n");
      continue;
    }
    if (!strncmp(a, "http://127.0.0.1:", 17)) { url = a; continue; }
    fprintf(stderr, "curl stand-in: unknown argument %s\n", a);
    return 2;
  }
  if (!url) return 2;
  int port = atoi(url + 17);
  const char* path = strchr(url + 17, '/');
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  DWORD limit = (DWORD)seconds * 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&limit, sizeof limit);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((u_short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (struct sockaddr*)&address, sizeof address) != 0) return 7;
  char request[4096];
  int length = snprintf(request, sizeof request,
                        "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n",
                        method, path ? path : "/", port, headers);
  send(s, request, length, 0);
  char reply[64] = "";
  int got = 0, n;
  while (got < 12 && (n = recv(s, reply + got, (int)sizeof reply - 1 - got, 0)) > 0) got += n;
  if (got < 12 || strncmp(reply, "HTTP/1.", 7) != 0) return 28;
  int status = atoi(reply + 9);
  while (recv(s, reply, (int)sizeof reply, 0) > 0) {
  }
  return fail && status >= 400 ? 22 : 0;
}
