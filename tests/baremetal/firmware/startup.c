/* Start-up code for the firmware test's Cortex-M boards: the vector table and
 * the reset handler. The core loads SP and PC from the first two words of the
 * table, which the linker script places at the start of FLASH, where the
 * board's reset vector points. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Symbols of the linker script. */
extern uint32_t __data_load__[], __data_start__[], __data_end__[];
extern uint32_t __bss_start__[], __bss_end__[];
extern uint32_t __stack_top__[], __stack_limit__[];

/* newlib's semihosting library: its _sbrk stops the heap below this address
 * (unless it still holds the "no limit" marker), and the monitor handles
 * connect stdin, stdout and stderr to the debugger, or QEMU. */
extern char* __heap_limit;
void initialise_monitor_handles(void);
void __libc_init_array(void);
int main(void);

void Reset_Handler(void);
void Fault_Handler(void);

#if defined(__ARM_FP)
/* A hard-float build uses the FPU anywhere, the C library's memcpy and
 * printf included, and the FPU leaves reset switched off: the first
 * floating-point instruction would fault. This grants full access to
 * coprocessors 10 and 11 (the FPU) in CPACR; the barriers make the next
 * instruction see it. Kept out of line and free of floating point itself. */
static void enable_fpu(void) {
    volatile uint32_t* const cpacr = (volatile uint32_t*)0xE000ED88u;
    *cpacr |= 0xFu << 20;
    __asm volatile("dsb\n\tisb" ::: "memory");
}
#endif

/* Runs from reset, before anything else: the C library needs initialised
 * data, zeroed bss and the monitor handles before the first constructor may
 * call it, and main comes last. newlib's own _start is not used, as it
 * neither copies .data from flash nor knows this board's memory. */
void Reset_Handler(void) {
#if defined(__ARM_FP)
    enable_fpu();
#endif
    memcpy(__data_start__, __data_load__, (size_t)((char*)__data_end__ - (char*)__data_start__));
    memset(__bss_start__, 0, (size_t)((char*)__bss_end__ - (char*)__bss_start__));
    __heap_limit = (char*)__stack_limit__;
    initialise_monitor_handles();
    __libc_init_array();
    exit(main());
}

/* Every fault and unexpected exception ends the program with status 2, so a
 * crash fails the run at once instead of hanging until the timeout. */
void Fault_Handler(void) { _Exit(2); }

/* Core exceptions only: the test enables no interrupts. */
__attribute__((section(".isr_vector"), used)) const uintptr_t gVectors[16] = {
    (uintptr_t)__stack_top__, /* initial stack pointer */
    (uintptr_t)Reset_Handler, /* reset */
    (uintptr_t)Fault_Handler, /* NMI */
    (uintptr_t)Fault_Handler, /* hard fault */
    (uintptr_t)Fault_Handler, /* memory management fault */
    (uintptr_t)Fault_Handler, /* bus fault */
    (uintptr_t)Fault_Handler, /* usage fault */
    0,                        /* reserved */
    0,                        /* reserved */
    0,                        /* reserved */
    0,                        /* reserved */
    (uintptr_t)Fault_Handler, /* SVCall */
    (uintptr_t)Fault_Handler, /* debug monitor */
    0,                        /* reserved */
    (uintptr_t)Fault_Handler, /* PendSV */
    (uintptr_t)Fault_Handler, /* SysTick */
};
