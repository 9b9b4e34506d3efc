/* Preloaded (LD_PRELOAD) into every arm64 test program that runs under qemu-user.
 *
 * 1. Qt 5.15's QProcess starts children with clone(CLONE_PIDFD) when a waitid(P_PIDFD)
 *    probe answers EBADF. qemu-user 7.2 passes the probe through but refuses the clone
 *    with EINVAL, and QProcess then ends up in kill(-1, SIGKILL): every process it may
 *    signal. Here the probe fails as on a kernel without pidfds, so Qt forks the classic
 *    way.
 * 2. Without binfmt_misc an arm64 program cannot exec another arm64 program (tst_sim
 *    starts itself): such an exec goes through qemu, with this library preloaded again.
 *    A program of the build machine's (the GigE Vision fake camera) is exec'd as it is,
 *    without LD_PRELOAD, which names a library its loader cannot load. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#define EM_AARCH64_MACHINE 183

extern char **environ;

long syscall(long number, ...)
{
    va_list ap;
    long a[6];
    va_start(ap, number);
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_waitid && a[0] == P_PIDFD) {
        errno = ENOSYS;
        return -1;
    }
    static long (*next)(long, ...);
    if (!next)
        next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* Whether PATH is an ELF file for 64-bit ARM. */
static int isArm64(const char *path)
{
    unsigned char header[20];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, header, sizeof header);
    close(fd);
    return n == (ssize_t)sizeof header && memcmp(header, "\177ELF", 4) == 0
        && (header[18] | header[19] << 8) == EM_AARCH64_MACHINE;
}

static int realExecve(const char *path, char *const argv[], char *const envp[])
{
    static int (*next)(const char *, char *const[], char *const[]);
    if (!next)
        next = (int (*)(const char *, char *const[], char *const[]))dlsym(RTLD_NEXT, "execve");
    return next(path, argv, envp);
}

int execve(const char *path, char *const argv[], char *const envp[])
{
    size_t argc = 0, envc = 0;
    while (argv[argc])
        ++argc;
    while (envp[envc])
        ++envc;
    if (isArm64(path)) {
        /* qemu -0 ARGV0 PROGRAM ARGS...: the child sees its argv as given. The environment
         * goes on as it is, LD_PRELOAD included. */
        const char *qemu = getenv("MORAVEL_QEMU");
        if (!qemu || !*qemu)
            qemu = "/usr/bin/qemu-aarch64-static";
        char **args = calloc(argc + 4, sizeof *args);
        if (!args) {
            errno = ENOMEM;
            return -1;
        }
        args[0] = (char *)qemu;
        args[1] = (char *)"-0";
        args[2] = argc ? argv[0] : (char *)path;
        args[3] = (char *)path;
        for (size_t i = 1; i < argc; ++i)
            args[3 + i] = argv[i];
        int result = realExecve(qemu, args, envp);
        int saved = errno;
        free(args);
        errno = saved;
        return result;
    }
    char **env = calloc(envc + 1, sizeof *env);
    if (!env) {
        errno = ENOMEM;
        return -1;
    }
    size_t kept = 0;
    for (size_t i = 0; i < envc; ++i)
        if (strncmp(envp[i], "LD_PRELOAD=", 11) != 0)
            env[kept++] = envp[i];
    int result = realExecve(path, argv, env);
    int saved = errno;
    free(env);
    errno = saved;
    return result;
}

int execv(const char *path, char *const argv[])
{
    return execve(path, argv, environ);
}
