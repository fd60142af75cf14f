/* Start-up code for QEMU's mps2-an385 (Cortex-M3): the vector table and the
 * reset handler. The core loads SP and PC from the first two words of the
 * table, which the linker script places at address 0. */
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

/* Runs from reset, before anything else: the C library needs initialised
 * data, zeroed bss and the monitor handles before the first constructor may
 * call it, and main comes last. newlib's own _start is not used, as it
 * neither copies .data from flash nor knows this board's memory. */
void Reset_Handler(void) {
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
